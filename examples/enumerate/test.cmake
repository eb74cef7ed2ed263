# Lists whatever is connected (possibly nothing) and must exit 0 either way.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ox2-enumerate exited with ${rc}")
endif()
if(NOT out MATCHES "device")
  message(FATAL_ERROR "ox2-enumerate printed no device line")
endif()

# With the shipped recording the file's device is listed too, with its sensors.
execute_process(COMMAND ${PROGRAM} --file ${CMAKE_CURRENT_LIST_DIR}/../data/synthetic-scene.bag
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Software-Device" OR NOT out MATCHES "Sensor 1: Synthetic Colour")
  message(FATAL_ERROR "ox2-enumerate --file exited with ${rc} and listed:\n${out}")
endif()
