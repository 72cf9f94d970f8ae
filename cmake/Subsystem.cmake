# One object library per subsystem; the deliverable and the test archive link them all.
# DEPENDS names the subsystems (and packages) a subsystem may use, so the direction of
# dependencies is enforced by the targets themselves.

function(qv_subsystem target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  qv_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY QV_SUBSYSTEMS ${target})
endfunction()
