# The replay fails an input that takes more processor time than its table gives an input of its size: under a
# table of a millisecond and a nanosecond a byte, a long word (20 KB) fails when it is done, and the 192 KB layout
# of marks between zero-width spaces fails by its time too (stopped by the alarm, if its layout is slow). Under
# fuzz/limits.txt the long word passes: what fails it is its time alone.
#   cmake -DREPLAY=... -DLIMITS=fuzz/limits.txt -DTINY=tiny-time-limits.txt -DCORPUS=fuzz/corpus/text_layout -P ...
function(replay table input expected_status expected_text)
  execute_process(COMMAND ${REPLAY} --limits ${table} text_layout ${CORPUS}/${input}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL expected_status)
    message(FATAL_ERROR "${input} under ${table}: exit ${status}, not ${expected_status}\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${expected_text}")
    message(FATAL_ERROR "${input} under ${table}: no \"${expected_text}\" in\n${out}${err}")
  endif()
endfunction()

replay(${TINY} regression-one-long-word 1
       "regression-one-long-word took [0-9.]+ s of processor time; an input of 20001 bytes may take 0.001 s")
replay(${TINY} regression-ligature-marks-across-zwsp 1
       "regression-ligature-marks-across-zwsp (was stopped past|took) [0-9.]+ s of processor time")
replay(${LIMITS} regression-one-long-word 0 "0 past their memory limit, 0 past their time limit")
