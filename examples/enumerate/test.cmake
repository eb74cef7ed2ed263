# Lists whatever is connected (possibly nothing) and must exit 0 either way.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ox2-enumerate exited with ${rc}")
endif()
if(NOT out MATCHES "device")
  message(FATAL_ERROR "ox2-enumerate printed no device line")
endif()
