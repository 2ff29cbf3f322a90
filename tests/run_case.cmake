# Runs tarnel in a scratch copy of one case folder, once per thread count in
# THREADS (default: 1, 2 and 7), and checks each time, byte for byte,
# the log against expected.log, the exit status against expected.status (0
# when absent), standard error against expected.stderr (must be empty when
# absent; the file holds the whole first line), and that the run created or
# changed no file.
# A case may hold, in data.dir, a folder of the repository (such as
# examples/s66x8) whose files are copied in first, under the case's own.
#   cmake -DTARNEL=... -DCASE=<case folder> -DWORK=<scratch folder>
#         -DROOT=<repository> [-DTHREADS=1;2;7] -P run_case.cmake
if(NOT DEFINED THREADS)
  set(THREADS 1 2 7)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(EXISTS ${CASE}/data.dir)
  file(STRINGS ${CASE}/data.dir data LIMIT_COUNT 1)
  file(GLOB data_files ${ROOT}/${data}/*)
  file(COPY ${data_files} DESTINATION ${WORK})
endif()
# The case's own files, copied over those of data.dir whatever their times
# (file(COPY) would skip a file with the same timestamp, as in a fresh clone).
file(GLOB_RECURSE inputs RELATIVE ${CASE} ${CASE}/*)
foreach(f IN LISTS inputs)
  if(NOT f MATCHES "^expected\\." AND NOT f STREQUAL "data.dir")
    get_filename_component(dir ${WORK}/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(COPY_FILE ${CASE}/${f} ${WORK}/${f})
  endif()
endforeach()
# Every file with its hash, to prove the runs leave them as they were.
function(snapshot out)
  file(GLOB_RECURSE files RELATIVE ${WORK} ${WORK}/*)
  set(list "")
  foreach(f IN LISTS files)
    file(SHA256 ${WORK}/${f} h)
    list(APPEND list "${f}=${h}")
  endforeach()
  set(${out} "${list}" PARENT_SCOPE)
endfunction()
snapshot(before)

foreach(threads IN LISTS THREADS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TARNEL_THREADS=${threads} ${TARNEL}
                  WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${WORK}.stdout ERROR_FILE ${WORK}.stderr
                  RESULT_VARIABLE status)

  set(expected_status 0)
  if(EXISTS ${CASE}/expected.status)
    file(STRINGS ${CASE}/expected.status expected_status LIMIT_COUNT 1)
  endif()
  if(NOT status STREQUAL expected_status)
    file(READ ${WORK}.stderr err)
    message(FATAL_ERROR "${threads} threads: exit status ${status}, expected ${expected_status}\n${err}")
  endif()

  file(READ ${WORK}.stderr err)
  if(EXISTS ${CASE}/expected.stderr)
    file(READ ${CASE}/expected.stderr want_err)
    if(NOT err STREQUAL want_err)
      message(FATAL_ERROR "${threads} threads: standard error differs:\n got: ${err}\nwant: ${want_err}")
    endif()
  elseif(NOT err STREQUAL "")
    message(FATAL_ERROR "${threads} threads: unexpected standard error: ${err}")
  endif()

  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}.stdout
                          ${CASE}/expected.log
                  RESULT_VARIABLE differ)
  if(differ)
    execute_process(COMMAND diff ${CASE}/expected.log ${WORK}.stdout
                    OUTPUT_VARIABLE d)
    string(SUBSTRING "${d}" 0 3000 d)
    message(FATAL_ERROR "${threads} threads: log differs from expected.log:\n${d}")
  endif()
endforeach()

snapshot(after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the run created, removed or changed files:\nbefore: ${before}\nafter: ${after}")
endif()
