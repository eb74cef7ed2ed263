# A configure with -DOX2_BUILD_TESTS=OFF (benchmarks left at their default) defines the library and
# the example programs, and no benchmark, test or simulated-camera target: it needs no benchmark
# library and builds none of the test benches.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${C} -DOX2_BUILD_TESTS=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} --target help
  RESULT_VARIABLE rc OUTPUT_VARIABLE targets ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the targets failed:\n${err}")
endif()
foreach(wanted liborvix2 ox2-capture ox2-enumerate)
  if(NOT targets MATCHES "(^|[ \n])${wanted}[:\n]")
    message(FATAL_ERROR "${wanted} is not a target:\n${targets}")
  endif()
endforeach()
foreach(unwanted ox2-bench- ox2_sim_cameras ox2_fake_platform ox2_usbsim ox2-unit-tests)
  if(targets MATCHES "(^|[ \n])${unwanted}")
    message(FATAL_ERROR "a configure without tests defines ${unwanted}:\n${targets}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
