# Runs tarnel in a scratch copy of one case folder and checks, byte for byte,
# the log against expected.log, the exit status against expected.status (0
# when absent), standard error against expected.stderr (must be empty when
# absent; the file holds the whole first line), and that the run created or
# changed no file.
#   cmake -DTARNEL=... -DCASE=<case folder> -DWORK=<scratch folder> -P run_case.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB inputs RELATIVE ${CASE} ${CASE}/*)
foreach(f IN LISTS inputs)
  if(NOT f MATCHES "^expected\\.")
    file(COPY ${CASE}/${f} DESTINATION ${WORK})
  endif()
endforeach()
file(GLOB_RECURSE before RELATIVE ${WORK} ${WORK}/*)

execute_process(COMMAND ${TARNEL} WORKING_DIRECTORY ${WORK}
                OUTPUT_FILE ${WORK}.stdout ERROR_FILE ${WORK}.stderr
                RESULT_VARIABLE status)

set(expected_status 0)
if(EXISTS ${CASE}/expected.status)
  file(STRINGS ${CASE}/expected.status expected_status LIMIT_COUNT 1)
endif()
if(NOT status STREQUAL expected_status)
  file(READ ${WORK}.stderr err)
  message(FATAL_ERROR "exit status ${status}, expected ${expected_status}\n${err}")
endif()

file(READ ${WORK}.stderr err)
if(EXISTS ${CASE}/expected.stderr)
  file(READ ${CASE}/expected.stderr want_err)
  if(NOT err STREQUAL want_err)
    message(FATAL_ERROR "standard error differs:\n got: ${err}\nwant: ${want_err}")
  endif()
elseif(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected standard error: ${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}.stdout
                        ${CASE}/expected.log
                RESULT_VARIABLE differ)
if(differ)
  execute_process(COMMAND diff ${CASE}/expected.log ${WORK}.stdout
                  OUTPUT_VARIABLE d)
  string(SUBSTRING "${d}" 0 3000 d)
  message(FATAL_ERROR "log differs from expected.log:\n${d}")
endif()

file(GLOB_RECURSE after RELATIVE ${WORK} ${WORK}/*)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the run created or removed files:\nbefore: ${before}\nafter: ${after}")
endif()
foreach(f IN LISTS after)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${f}
                          ${CASE}/${f} RESULT_VARIABLE changed)
  if(changed)
    message(FATAL_ERROR "the run changed ${f}")
  endif()
endforeach()
