# Runs the capture on the synthetic scene (so the result does not depend on a camera being
# plugged in) and checks it exits 0 and writes a PGM of its depth and a PPM of its colour.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PROGRAM} --synthetic --frames 15 --output ${WORK} --pointcloud ${WORK}/scene.ply
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ox2-capture exited with ${rc}")
endif()
foreach(file Depth-0.pgm Depth-0-colorized.ppm Color-0.ppm)
  if(NOT EXISTS ${WORK}/${file})
    message(FATAL_ERROR "ox2-capture did not write ${file}")
  endif()
  file(READ ${WORK}/${file} magic LIMIT 2 HEX)
  if(NOT magic MATCHES "^50(35|36)$")
    message(FATAL_ERROR "${file} is not a binary PGM/PPM")
  endif()
endforeach()
# The textured cloud: a binary PLY with colours.
if(NOT EXISTS ${WORK}/scene.ply)
  message(FATAL_ERROR "ox2-capture did not write scene.ply")
endif()
file(READ ${WORK}/scene.ply header LIMIT 400)
foreach(line "format binary_little_endian 1.0" "property uchar red" "end_header")
  string(FIND "${header}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "scene.ply lacks \"${line}\"")
  endif()
endforeach()

# Records the synthetic scene.
execute_process(COMMAND ${PROGRAM} --synthetic --frames 10 --output ${WORK} --record ${WORK}/scene.bag
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/scene.bag)
  message(FATAL_ERROR "ox2-capture --record exited with ${rc}")
endif()

# Plays that recording back: every recorded frame arrives, so the last frames written are the
# recording run's, byte for byte.
file(MAKE_DIRECTORY ${WORK}/played)
execute_process(COMMAND ${PROGRAM} --file ${WORK}/scene.bag --output ${WORK}/played
                RESULT_VARIABLE rc OUTPUT_VARIABLE played)
message(STATUS "played:\n${played}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ox2-capture --file exited with ${rc}")
endif()
foreach(file Depth-0.pgm Color-0.ppm)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${file} ${WORK}/played/${file}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "the played ${file} differs from the recorded run's")
  endif()
endforeach()
