# Compiling flatbuffers schemas with the system's flatc (found by Dependencies.cmake as
# QV_FLATC). Schemas include one another by their path from the source root
# (include "schema/GameMessage.fbs";), and the generated headers land at the same
# relative path under an include root of the folder's own in the build tree, so code
# includes them as "schema/GameMessage_generated.h" (and a schema in a subfolder,
# rpc/http.fbs, as "schema/rpc/http_generated.h"). The folder's library puts that root
# on its public include path: only targets that link it see the generated headers.
# The generated code uses the flatbuffers headers only; nothing links the flatbuffers
# library.
#
# qv_flatbuffers(<name> SCHEMAS <file.fbs>... [DEPENDS <other .fbs>...])
#   Adds the custom target <name>, which generates one <File>_generated.h per schema,
#   and sets <name>_HEADERS and <name>_INCLUDE_DIR in the caller's scope. The folder's
#   library lists the headers among its sources and <name>_INCLUDE_DIR among its public
#   include directories; a target that compiles code using the headers links that
#   library and calls add_dependencies(<target> <name>). DEPENDS names schemas of other
#   folders that these ones include.

function(qv_flatbuffers name)
  cmake_parse_arguments(ARG "" "" "SCHEMAS;DEPENDS" ${ARGN})
  file(RELATIVE_PATH relative_dir "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(include_dir "${CMAKE_BINARY_DIR}/generated/${relative_dir}")
  set(output_dir "${include_dir}/${relative_dir}")

  set(all_schemas "")
  foreach(schema ${ARG_SCHEMAS})
    list(APPEND all_schemas "${CMAKE_CURRENT_SOURCE_DIR}/${schema}")
  endforeach()

  set(headers "")
  foreach(schema ${ARG_SCHEMAS})
    get_filename_component(stem "${schema}" NAME_WE)
    get_filename_component(subdir "${schema}" DIRECTORY)
    set(schema_output_dir "${output_dir}")
    if(subdir)
      set(schema_output_dir "${output_dir}/${subdir}")
    endif()
    set(header "${schema_output_dir}/${stem}_generated.h")
    add_custom_command(
      OUTPUT "${header}"
      COMMAND "${QV_FLATC}" --cpp --scoped-enums --keep-prefix --warnings-as-errors
              -I "${CMAKE_SOURCE_DIR}" -o "${schema_output_dir}" "${CMAKE_CURRENT_SOURCE_DIR}/${schema}"
      # Any included schema may change the generated code, so each header depends on all.
      DEPENDS ${all_schemas} ${ARG_DEPENDS} "${QV_FLATC}"
      COMMENT "flatc ${relative_dir}/${schema}"
      VERBATIM)
    list(APPEND headers "${header}")
  endforeach()

  add_custom_target(${name} DEPENDS ${headers})
  set(${name}_HEADERS ${headers} PARENT_SCOPE)
  set(${name}_INCLUDE_DIR "${include_dir}" PARENT_SCOPE)
endfunction()
