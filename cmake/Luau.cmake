# Luau comes from its source crate, fetched with cargo into the build tree,
# patched with our series of changes to its core and compiled here as static
# libraries. Nothing of Luau is kept in the repository.

set(QV_LUAU_CRATE "luau0-src-0.20.1+luau720")
set(QV_LUAU_WORK "${CMAKE_BINARY_DIR}/_deps/luau")
set(QV_LUAU_DIR "${QV_LUAU_WORK}/src")
# Our changes to Luau are a series of patches, one concern a file, applied in the order of
# their names (deps/luau/patches/NNNN-concern.patch). The sources are fetched and patched
# again only when the crate or the series changes: its stamp is the crate's name and the
# hash of every file's name and text.
file(GLOB QV_LUAU_PATCHES "${CMAKE_SOURCE_DIR}/deps/luau/patches/*.patch")
list(SORT QV_LUAU_PATCHES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/deps/luau/patches" ${QV_LUAU_PATCHES} "${CMAKE_SOURCE_DIR}/deps/luau/Cargo.toml")

# Applies one patch of the series to the fetched sources, every hunk exactly where it says
# and with all its context: no fuzz, no offset. A hunk that fits only loosely could land in
# another function with the same lines around it, so after an upgrade of Luau the build
# stops at the first hunk that no longer fits, naming the patch, the file and the hunk, and
# the patch is refreshed against the new sources by hand.
function(qv_apply_luau_patch patch)
  get_filename_component(name "${patch}" NAME)
  # The hunks of the patch, as "FILE|N|@@ -OLD +NEW @@": the Nth file the patch changes
  # (patch numbers the hunks of each file from 1).
  file(STRINGS "${patch}" headers REGEX "^(\\+\\+\\+ |@@ )")
  set(hunks "")
  set(files 0)
  foreach(header IN LISTS headers)
    if(header MATCHES "^\\+\\+\\+ ")
      math(EXPR files "${files} + 1")
    elseif(header MATCHES "^(@@ -[0-9,]+ \\+[0-9,]+ @@)")
      list(APPEND hunks "${files}|${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(LENGTH hunks count)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C
            "${QV_PATCH}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -i "${patch}"
    WORKING_DIRECTORY "${QV_LUAU_DIR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  # patch names each file as it comes to it and says nothing more of a hunk that fits
  # exactly: any other line is a hunk applied loosely or refused, or a file not found.
  string(REPLACE "\n" ";" lines "${output}")
  set(misfits "")
  set(file "")
  set(section 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^patching file (.*)$")
      set(file "${CMAKE_MATCH_1}")
      math(EXPR section "${section} + 1")
    elseif(line MATCHES "^can't find file to patch")
      set(file "")
      math(EXPR section "${section} + 1")
      string(APPEND misfits "\n  ${line}")
    elseif(line MATCHES "^Hunk #([0-9]+) ")
      set(number "${CMAKE_MATCH_1}")
      set(seen 0)
      foreach(hunk IN LISTS hunks)
        if(hunk MATCHES "^${section}\\|(.*)$")
          math(EXPR seen "${seen} + 1")
          if(seen EQUAL number)
            string(APPEND misfits "\n  ${file}, hunk ${number} (${CMAKE_MATCH_1}): ${line}")
            break()
          endif()
        endif()
      endforeach()
    elseif(NOT line STREQUAL "")
      string(APPEND misfits "\n  ${line}")
    endif()
  endforeach()
  if(NOT result EQUAL 0 OR NOT misfits STREQUAL "")
    message(FATAL_ERROR
      "The Luau patch ${name} does not fit ${QV_LUAU_CRATE} exactly:${misfits}\n"
      "Refresh it against these sources: each of its hunks must apply where it says, "
      "with all its context (patch --fuzz=0, and no offset).")
  endif()
  message(STATUS "Luau patch ${name}: ${count} hunks in ${files} files, applied exactly")
endfunction()

set(qv_luau_series "${QV_LUAU_CRATE}\n")
foreach(qv_patch IN LISTS QV_LUAU_PATCHES)
  file(SHA256 "${qv_patch}" qv_patch_hash)
  get_filename_component(qv_patch_name "${qv_patch}" NAME)
  string(APPEND qv_luau_series "${qv_patch_name} ${qv_patch_hash}\n")
endforeach()
string(SHA256 qv_luau_patch_hash "${qv_luau_series}")
set(qv_luau_stamp "${QV_LUAU_WORK}/patched.stamp")
set(qv_luau_stamp_text "")
if(EXISTS "${qv_luau_stamp}")
  file(READ "${qv_luau_stamp}" qv_luau_stamp_text)
endif()

if(NOT qv_luau_stamp_text STREQUAL qv_luau_patch_hash)
  find_program(QV_CARGO cargo REQUIRED)
  find_program(QV_PATCH patch REQUIRED)
  file(REMOVE_RECURSE "${QV_LUAU_WORK}")
  file(MAKE_DIRECTORY "${QV_LUAU_WORK}/manifest")
  configure_file("${CMAKE_SOURCE_DIR}/deps/luau/Cargo.toml" "${QV_LUAU_WORK}/manifest/Cargo.toml" COPYONLY)
  file(WRITE "${QV_LUAU_WORK}/manifest/lib.rs" "")
  message(STATUS "Fetching Luau sources with cargo")
  execute_process(
    COMMAND "${QV_CARGO}" vendor --quiet --versioned-dirs "${QV_LUAU_WORK}/vendor"
    WORKING_DIRECTORY "${QV_LUAU_WORK}/manifest"
    RESULT_VARIABLE qv_result OUTPUT_QUIET)
  if(NOT qv_result EQUAL 0)
    message(FATAL_ERROR "cargo vendor of the Luau sources failed")
  endif()
  file(COPY "${QV_LUAU_WORK}/vendor/${QV_LUAU_CRATE}/luau/" DESTINATION "${QV_LUAU_DIR}")
  foreach(qv_patch IN LISTS QV_LUAU_PATCHES)
    qv_apply_luau_patch("${qv_patch}")
  endforeach()
  file(REMOVE_RECURSE "${QV_LUAU_WORK}/vendor")
  file(WRITE "${qv_luau_stamp}" "${qv_luau_patch_hash}")
endif()

function(qv_luau_library name)
  file(GLOB sources CONFIGURE_DEPENDS "${QV_LUAU_DIR}/${name}/src/*.cpp")
  add_library(Luau.${name} STATIC ${sources})
  target_include_directories(Luau.${name} SYSTEM PUBLIC "${QV_LUAU_DIR}/${name}/include")
  target_compile_features(Luau.${name} PUBLIC cxx_std_17)
  # Luau is third-party code: our warnings and UB checks are not applied to it.
  target_compile_options(Luau.${name} PRIVATE -w -fno-sanitize=undefined)
  set_target_properties(Luau.${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

qv_luau_library(Common)
qv_luau_library(Ast)
qv_luau_library(Bytecode)
qv_luau_library(Compiler)
qv_luau_library(VM)
target_link_libraries(Luau.Ast PUBLIC Luau.Common)
target_link_libraries(Luau.Bytecode PUBLIC Luau.Common)
target_link_libraries(Luau.Compiler PUBLIC Luau.Ast Luau.Bytecode)
# The bytecode builder reads a flag the compiler defines: the two archives need each other,
# which CMake resolves by repeating them on the link line.
target_link_libraries(Luau.Bytecode PUBLIC Luau.Compiler)
target_link_libraries(Luau.VM PUBLIC Luau.Common)

# Luau's stack checks read the thread's limit, a thread-local, at every recursion. The
# shared library Luau links into is loaded at run time by hosts beside their own libraries,
# so no thread-local of it may use the initial-exec model (which needs the static TLS block a host may have used
# up: the library would be flagged STATIC_TLS). The TLS-descriptor dialect keeps the read
# of the dynamic model a call of two instructions where the block has room.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mtls-dialect=gnu2 QV_HAS_TLS_DESCRIPTORS)
if(QV_HAS_TLS_DESCRIPTORS)
  foreach(qv_luau_part IN ITEMS Luau.Common Luau.Ast Luau.Compiler)
    target_compile_options(${qv_luau_part} PRIVATE -mtls-dialect=gnu2)
  endforeach()
endif()

# Luau's parser and compiler read the hostile text of the parse, literal and grammar fuzz
# targets, and its loader,
# interpreter and collector take the hostile chunks of the bytecode target, so in the fuzz
# tree their paths count as coverage too. Those three also keep Luau's own assertions there,
# which state what the interpreter assumes of the code it runs (a register below the top, a
# value of the kind an instruction needs): a chunk that breaks one stops the run where it
# breaks instead of running on unseen. (The API's argument checks stay off: they are about
# the embedder's calls, not the code a chunk holds.)
if(QV_FUZZ)
  target_compile_options(Luau.Ast PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(Luau.Compiler PRIVATE -fsanitize=fuzzer-no-link)
  set_source_files_properties(
    "${QV_LUAU_DIR}/VM/src/lvmload.cpp" "${QV_LUAU_DIR}/VM/src/lvmexecute.cpp" "${QV_LUAU_DIR}/VM/src/lgc.cpp"
    TARGET_DIRECTORY Luau.VM PROPERTIES
    COMPILE_OPTIONS -fsanitize=fuzzer-no-link
    COMPILE_DEFINITIONS LUAU_ENABLE_ASSERT)
endif()
# The VM's internal headers (VM/src) are not public: the script host alone includes them,
# as a private include of its own (script/CMakeLists.txt).
