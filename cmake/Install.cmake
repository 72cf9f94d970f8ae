# Installing: the deliverables in the GNU layout (lib, bin, include), and a package for
# CMake (find_package(quorvale): quorvale::quorvale, quorvale::jobkernels,
# quorvale::Lunaveil) and one for pkg-config (quorvale.pc). Only what the tree built is
# installed and offered: a standalone tree has no quorvale::quorvale.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/quorvale")

# jobkernels has no header: the engine loads it and binds its entries by name. Its
# target is offered to find the file, not to link against.
install(TARGETS jobkernels Lunaveil EXPORT quorvaleTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

if(TARGET quorvale.lua.native)
  set_target_properties(quorvale.lua.native PROPERTIES EXPORT_NAME quorvale)
  install(TARGETS quorvale.lua.native EXPORT quorvaleTargets
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
          INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/include/quorvale" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

  # The wire schemas a host generates its readers and builders from. They include one
  # another as "schema/...", so the folder above them is the include root a flatc call
  # names (-I); the package records it and the flatbuffers version the library was built
  # with, since generated code must match the flatbuffers headers it is compiled with.
  set(QV_SCHEMA_ROOT "${CMAKE_INSTALL_DATADIR}/quorvale")
  set(QV_FLATBUFFERS_VERSION "${FlatBuffers_VERSION}")
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/schema" DESTINATION "${QV_SCHEMA_ROOT}"
          FILES_MATCHING PATTERN "*.fbs")

  # The library has no lib prefix, so a development link with one,
  # libquorvale.lua.native.so, lets every linker find it with -L and -l (the GNU-only -l:
  # form needs a -L that CMake's pkg_check_modules drops, and a bare path lands before
  # the objects, where --as-needed drops it). Programs still record the library's own
  # name (its soname). The prefix is found from the file's own place, so the tree stays
  # valid wherever it is installed.
  set(QV_LINK_NAME "${CMAKE_SHARED_LIBRARY_PREFIX}quorvale.lua.native${CMAKE_SHARED_LIBRARY_SUFFIX}")
  install(CODE "file(CREATE_LINK \"quorvale.lua.native${CMAKE_SHARED_LIBRARY_SUFFIX}\"
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/${QV_LINK_NAME}\" SYMBOLIC)")
  file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCFILEDIR "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" QV_PC_PREFIX_FROM_PCFILEDIR "${QV_PC_PREFIX_FROM_PCFILEDIR}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/quorvale.pc.in" "${CMAKE_BINARY_DIR}/quorvale.pc" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/quorvale.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()

install(EXPORT quorvaleTargets NAMESPACE quorvale:: DESTINATION "${QV_PACKAGE_DIR}")
if(NOT DEFINED QV_SCHEMA_ROOT)
  set(QV_SCHEMA_ROOT "${CMAKE_INSTALL_DATADIR}/quorvale")
endif()
configure_package_config_file("${CMAKE_SOURCE_DIR}/cmake/quorvaleConfig.cmake.in"
                              "${CMAKE_BINARY_DIR}/quorvaleConfig.cmake"
                              INSTALL_DESTINATION "${QV_PACKAGE_DIR}"
                              PATH_VARS QV_SCHEMA_ROOT)
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file("${CMAKE_BINARY_DIR}/quorvaleConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_BINARY_DIR}/quorvaleConfig.cmake" "${CMAKE_BINARY_DIR}/quorvaleConfigVersion.cmake"
        DESTINATION "${QV_PACKAGE_DIR}")

# cmake --install writes the list of what it installed (install_manifest.txt) into the
# build tree, at the path configuring recorded. A copy of the tree, installed, writes its
# list into its own folder rather than into the original's: run from another folder, the
# install script takes that one write there. This is the tree's last install rule, so
# nothing else goes through the wrapper.
install(CODE "
  if(NOT CMAKE_CURRENT_LIST_DIR STREQUAL \"${CMAKE_BINARY_DIR}\")
    function(file)
      if(ARGV0 STREQUAL \"WRITE\" AND ARGV1 STREQUAL \"${CMAKE_BINARY_DIR}/\${CMAKE_INSTALL_MANIFEST}\")
        _file(WRITE \"\${CMAKE_CURRENT_LIST_DIR}/\${CMAKE_INSTALL_MANIFEST}\" \"\${ARGV2}\")
      else()
        _file(\${ARGV})
      endif()
    endfunction()
  endif()
")
