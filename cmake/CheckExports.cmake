# Fails when the shared library defines a dynamic symbol other than a qv_ export; the
# symbols it uses from other libraries (undefined ones) are not its own and are skipped.
#   cmake -DNM=nm -DLIBRARY=quorvale.lua.native.so -P CheckExports.cmake

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(exports 0)
set(strays "")
foreach(line IN LISTS lines)
  # address, type, name
  if(NOT line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name MATCHES "^qv_")
    math(EXPR exports "${exports} + 1")
  else()
    list(APPEND strays "${name}")
  endif()
endforeach()

if(strays)
  list(JOIN strays "\n  " listed)
  message(FATAL_ERROR "exported besides the qv_ interface:\n  ${listed}")
endif()
if(exports EQUAL 0)
  message(FATAL_ERROR "no qv_ export found in ${LIBRARY}")
endif()
message(STATUS "${exports} qv_ exports and nothing else")
