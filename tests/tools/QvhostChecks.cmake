# What the qvhost test scripts share: running qvhost, and checking its output for lines.
# Included by the scripts run with cmake -P.

# Runs qvhost with the arguments; sets output (stdout and stderr, in that order) and
# status in the caller.
function(run_qvhost)
  execute_process(COMMAND "${QVHOST}" ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  set(output "${out}${err}" PARENT_SCOPE)
  set(status "${code}" PARENT_SCOPE)
endfunction()

# Fails unless qvhost exited with expected; the output is shown either way.
function(expect_status expected)
  message("${output}")
  if(NOT status EQUAL expected)
    message(FATAL_ERROR "qvhost ${ARGN} exited with ${status}, not ${expected}")
  endif()
endfunction()

function(expect_lines)
  foreach(line IN LISTS ARGN)
    string(FIND "${output}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing from the output: ${line}")
    endif()
  endforeach()
endfunction()

function(expect_no_lines)
  foreach(line IN LISTS ARGN)
    string(FIND "${output}" "${line}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "in the output, and should not be: ${line}")
    endif()
  endforeach()
endfunction()

# Fails unless each line is in the output after the one before it.
function(expect_lines_in_order)
  set(rest "${output}")
  foreach(line IN LISTS ARGN)
    string(FIND "${rest}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing from the output, or out of order: ${line}")
    endif()
    string(LENGTH "${line}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endforeach()
endfunction()
