# Runs tarnel in a scratch copy of one case folder, once per thread count in
# THREADS (default: 1, 2 and 7), and checks each time, byte for byte,
# the log against expected.log, the exit status against expected.status (0
# when absent), standard error against expected.stderr (must be empty when
# absent; the file holds all of it), and that the run created or changed no
# file but its outputs.
# A case may hold, in data.dir, a folder of the repository (such as
# examples/s66x8 or another case) whose input files are copied in first,
# under the case's own; in args, the command-line arguments of the run, one
# a line; and for each output file the run must write, expected.NAME: the
# run's NAME must equal it byte for byte, or, for a results file (.json),
# hold every member of it with the same value (recursively through objects
# and arrays), so that the file may gain members but the frozen ones stay.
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
  list(FILTER data_files EXCLUDE REGEX "/(expected\\.[^/]*|args|data\\.dir)$")
  file(COPY ${data_files} DESTINATION ${WORK})
endif()
set(args "")
if(EXISTS ${CASE}/args)
  file(STRINGS ${CASE}/args args)
endif()
# The outputs: expected.NAME but the log, status and standard error.
file(GLOB outputs RELATIVE ${CASE} ${CASE}/expected.*)
list(FILTER outputs EXCLUDE REGEX "^expected\\.(log|status|stderr)$")
list(TRANSFORM outputs REPLACE "^expected\\." "")

# Empty when the JSON value `got` holds every member of `want` with the
# same value (arrays: the same length, element by element; numbers as
# 17 significant digits, which tell every double apart); else what differs.
function(json_contains got want where out)
  string(JSON want_type TYPE "${want}")
  string(JSON got_type TYPE "${got}")
  if(NOT want_type STREQUAL got_type)
    set(${out} "${where}: ${got_type}, expected ${want_type}" PARENT_SCOPE)
    return()
  endif()
  string(JSON n LENGTH "${want}")
  if(want_type STREQUAL "ARRAY")
    string(JSON got_n LENGTH "${got}")
    if(NOT n EQUAL got_n)
      set(${out} "${where}: ${got_n} elements, expected ${n}" PARENT_SCOPE)
      return()
    endif()
  endif()
  if(n EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    set(key ${i})
    if(want_type STREQUAL "OBJECT")
      string(JSON key MEMBER "${want}" ${i})
    endif()
    string(JSON w_type TYPE "${want}" ${key})
    string(JSON w GET "${want}" ${key})
    string(JSON g ERROR_VARIABLE missing GET "${got}" ${key})
    if(missing)
      set(${out} "${where}/${key}: missing" PARENT_SCOPE)
      return()
    endif()
    string(JSON g_type TYPE "${got}" ${key})
    if(w_type MATCHES "OBJECT|ARRAY")
      json_contains("${g}" "${w}" "${where}/${key}" why)
    elseif(NOT w_type STREQUAL g_type OR NOT w STREQUAL g)
      set(why "${where}/${key}: ${g_type} ${g}, expected ${w_type} ${w}")
    else()
      set(why "")
    endif()
    if(why)
      set(${out} "${why}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
# The case's own files, copied over those of data.dir whatever their times
# (file(COPY) would skip a file with the same timestamp, as in a fresh clone).
file(GLOB_RECURSE inputs RELATIVE ${CASE} ${CASE}/*)
foreach(f IN LISTS inputs)
  if(NOT f MATCHES "^expected\\." AND NOT f MATCHES "^(data\\.dir|args)$")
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
  foreach(o IN LISTS outputs)
    file(REMOVE ${WORK}/${o})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TARNEL_THREADS=${threads} ${TARNEL} ${args}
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

  foreach(o IN LISTS outputs)
    if(NOT EXISTS ${WORK}/${o})
      message(FATAL_ERROR "${threads} threads: no output ${o}")
    endif()
    if(o MATCHES "\\.json$")
      file(READ ${WORK}/${o} got)
      file(READ ${CASE}/expected.${o} want)
      json_contains("${got}" "${want}" "${o}" why)
      if(why)
        message(FATAL_ERROR "${threads} threads: ${why}")
      endif()
    else()
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${o}
                              ${CASE}/expected.${o}
                      RESULT_VARIABLE differ)
      if(differ)
        execute_process(COMMAND diff ${CASE}/expected.${o} ${WORK}/${o}
                        OUTPUT_VARIABLE d)
        string(SUBSTRING "${d}" 0 3000 d)
        message(FATAL_ERROR "${threads} threads: ${o} differs from expected.${o}:\n${d}")
      endif()
    endif()
    file(REMOVE ${WORK}/${o})
  endforeach()
endforeach()

snapshot(after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the run created, removed or changed files beside its outputs:\nbefore: ${before}\nafter: ${after}")
endif()
