# One object library per subsystem; the deliverable and the test archive link them all.
# DEPENDS names the subsystems (and packages) a subsystem may use, so the direction of
# dependencies is enforced by the targets themselves.
#
# Each subsystem is seen through an include root of its own in the build tree, holding
# one link: its folder, at its path from the source root. Includes keep their form
# ("script/VM.h"), but a folder is found only by the subsystem itself and by those that
# link it; an include against the direction fails to compile. tools/check_layers.py
# checks the same direction as a test, over the standalone folders too.

function(qv_subsystem target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${CMAKE_BINARY_DIR}/include-roots/${target}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  qv_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY QV_SUBSYSTEMS ${target})
endfunction()
