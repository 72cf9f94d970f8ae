# Build-wide settings: language level, visibility, numeric strictness, sanitizers.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(QV_WERROR "Treat warnings in our own code as errors" OFF)
option(QV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QV_BUILD_TESTS "Build the tests" ON)
option(QV_BUILD_BENCH "Build the benchmarks" ON)
option(QV_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

# Float results must be the ones the source computes: no fused multiply-add, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Applied to every target of ours (never to Luau's): the warnings, and in the fuzz tree
# the coverage instrumentation libFuzzer steers by, so that what a fuzz target drives in
# the subsystems and the fixtures counts as coverage. Only the fuzz executables link the
# fuzzer itself (qv_fuzz in tests/CMakeLists.txt).
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QV_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
