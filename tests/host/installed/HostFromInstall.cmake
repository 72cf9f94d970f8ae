# The C host test built against the installed tree alone, one step per run:
#   cmake -DSTEP=install|copied|package|pkgconfig|examples -D... -P HostFromInstall.cmake
# install:   installs BUILD_DIR into PREFIX, emptied first so reruns start clean.
# copied:    installs a copy of BUILD_DIR's install script from WORK_DIR, as a copied
#            tree would be, and checks where the list of what it installed went.
# package:   configures the project beside this file with CMAKE_PREFIX_PATH=PREFIX
#            (find_package(quorvale)), builds it in WORK_DIR and runs the program.
# pkgconfig: compiles CHostTest.c with C_COMPILER and `pkg-config --cflags --libs
#            quorvale` from PREFIX/LIBDIR/pkgconfig, links with LINKER and runs it.
# examples:  builds the example hosts (EXAMPLES) in WORK_DIR against PREFIX, through
#            find_package(quorvale) or, with ROUTE=pkgconfig, pkg_check_modules; runs
#            them (world_host on BUNDLE) and compares their output with EXPECTED.
# LINK_FLAGS are the build's own link options, and LINKER (LINK_WITH_CXX for the
# project) the C++ driver in a sanitizer tree: a program loading an instrumented library
# must carry the sanitizer runtimes, their C++ parts included.

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${ARGN}\n${output}")
  endif()
endfunction()

get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE "${PREFIX}")
  run_step("installing ${BUILD_DIR}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}")
  message(STATUS "installed into ${PREFIX}")
elseif(STEP STREQUAL "copied")
  # A copy of the tree's install script stands for a copied tree: installed, it lists
  # what it installed in its own folder and leaves the original's list as it was.
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}/tree")
  file(COPY "${BUILD_DIR}/cmake_install.cmake" DESTINATION "${WORK_DIR}/tree")
  set(original "${BUILD_DIR}/install_manifest.txt")
  file(READ "${original}" before)
  run_step("installing a copied tree" "${CMAKE_COMMAND}" --install "${WORK_DIR}/tree" --prefix "${WORK_DIR}/prefix")
  file(READ "${original}" after)
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "installing a copied tree rewrote the original's ${original}")
  endif()
  file(STRINGS "${WORK_DIR}/tree/install_manifest.txt" listed)
  list(FIND listed "${WORK_DIR}/prefix/include/quorvale/quorvale.h" header)
  if(header EQUAL -1)
    message(FATAL_ERROR "the copied tree's install_manifest.txt does not list what it installed:\n${listed}")
  endif()
  message(STATUS "a copied tree listed its install in its own folder")
elseif(STEP STREQUAL "package")
  file(REMOVE_RECURSE "${WORK_DIR}")
  run_step("configuring against the package" "${CMAKE_COMMAND}" -S "${here}" -B "${WORK_DIR}" -G Ninja
           "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
           "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DQV_LINK_WITH_CXX=${LINK_WITH_CXX}"
           "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
  run_step("building against the package" "${CMAKE_COMMAND}" --build "${WORK_DIR}")
  run_step("running the host built against the package" "${WORK_DIR}/c_host_installed")
  message(STATUS "built with find_package(quorvale) and ran")
elseif(STEP STREQUAL "pkgconfig")
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}")
  set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
  execute_process(COMMAND pkg-config --cflags --libs quorvale RESULT_VARIABLE result OUTPUT_VARIABLE flags
                  ERROR_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config found no quorvale in ${PREFIX}:\n${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
  set(object "${WORK_DIR}/CHostTest.o")
  set(program "${WORK_DIR}/c_host_pkgconfig")
  run_step("compiling with pkg-config's flags" "${C_COMPILER}" -std=c11 -c "${here}/../CHostTest.c" ${flags}
           -o "${object}")
  # The installed tree is not on the loader's path: the program finds the library by rpath.
  run_step("linking with pkg-config's flags" "${LINKER}" "${object}" ${flags} ${link_flags}
           "-Wl,-rpath,${PREFIX}/${LIBDIR}" -o "${program}")
  run_step("running the host built with pkg-config" "${program}")
  message(STATUS "built with pkg-config quorvale and ran")
elseif(STEP STREQUAL "examples")
  file(REMOVE_RECURSE "${WORK_DIR}")
  set(route_options "-DCMAKE_PREFIX_PATH=${PREFIX}")
  if(ROUTE STREQUAL "pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
    set(route_options -DUSE_PKG_CONFIG=ON)
  endif()
  # In a sanitizer tree the examples are compiled with the tree's sanitizers too, and
  # the C one, linked by the C driver, is told to bring the sanitizers' C++ runtime (which
  # the instrumented library needs) and the C++ library that runtime uses.
  set(link_flags "${LINK_FLAGS}")
  set(compile_flags "")
  if(LINK_WITH_CXX)
    set(compile_flags "${LINK_FLAGS}")
    string(APPEND link_flags " -fsanitize-link-c++-runtime -lstdc++")
  endif()
  run_step("configuring the examples (${ROUTE})" "${CMAKE_COMMAND}" -S "${EXAMPLES}" -B "${WORK_DIR}" -G Ninja
           ${route_options} "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
           "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}"
           "-DCMAKE_C_FLAGS=${compile_flags}" "-DCMAKE_CXX_FLAGS=${compile_flags}")
  run_step("building the examples (${ROUTE})" "${CMAKE_COMMAND}" --build "${WORK_DIR}")
  run_step("packing the sample world" "${QVHOST}" pack "${WORLD}" "${WORK_DIR}/world.bundle")
  foreach(example script_host worker_host world_host)
    set(arguments "")
    if(example STREQUAL "world_host")
      set(arguments "${WORK_DIR}/world.bundle")
    endif()
    execute_process(COMMAND "${WORK_DIR}/${example}" ${arguments} RESULT_VARIABLE result
                    OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    file(READ "${EXPECTED}/${example}.txt" expected)
    if(NOT result EQUAL 0 OR NOT output STREQUAL expected)
      file(WRITE "${WORK_DIR}/${example}.txt" "${output}")
      message(FATAL_ERROR "${example} (${ROUTE}) exited ${result}; its output, ${WORK_DIR}/${example}.txt, "
                          "differs from ${EXPECTED}/${example}.txt:\n${output}${errors}")
    endif()
  endforeach()
  message(STATUS "built the examples through ${ROUTE}, ran them and met their expected output")
else()
  message(FATAL_ERROR "STEP is install, copied, package, pkgconfig or examples, not '${STEP}'")
endif()
