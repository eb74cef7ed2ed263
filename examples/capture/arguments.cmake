# What ox2-capture makes of its command line.
include(${CMAKE_CURRENT_LIST_DIR}/../argument-table.cmake)
check_arguments([[
# status | stream | first line | arguments
0 | out | ^usage: .*ox2-capture .--device N | --help
0 | out | ^usage: .*ox2-capture | -h --frames abc
0 | out | ^Device: | --synthetic --frames 2 --output @WORK@/synthetic
0 | out | ^Device: | --file @SCENE@ --seconds 0.5 --output @WORK@/played
0 | out | ^Device: | --synthetic --seconds 0.2 --output @WORK@/seconds
2 | err | : --frames: "abc" is not a whole positive number$ | --frames abc
2 | err | : --frames: "0" is not a whole positive number$ | --synthetic --frames 0
2 | err | : --frames: "-3" is not a whole positive number$ | --frames -3
2 | err | : --frames: "2.5" is not a whole positive number$ | --frames 2.5
2 | err | : --frames: "3x" is not a whole positive number$ | --frames 3x
2 | err | : --frames: " 3" is not a whole positive number$ | --frames " 3"
2 | err | : --frames: "99999999999999999999" is not a whole positive number$ | --frames 99999999999999999999
2 | err | : --seconds: "-1" is not a positive number$ | --seconds -1
2 | err | : --seconds: "0" is not a positive number$ | --seconds 0
2 | err | : --seconds: "abc" is not a positive number$ | --seconds abc
2 | err | : --seconds: "nan" is not a positive number$ | --seconds nan
2 | err | : --seconds: "inf" is not a positive number$ | --seconds inf
2 | err | : --seconds: "1s" is not a positive number$ | --seconds 1s
2 | err | : --device: "-1" is not a whole non-negative number$ | --device -1
2 | err | : --device: "first" is not a whole non-negative number$ | --device first
2 | err | : --frames needs a value$ | --synthetic --frames
2 | err | : --output needs a value$ | --output
2 | err | : unknown option "--bogus"$ | --synthetic --bogus
2 | err | : unknown option "stray"$ | --synthetic stray
2 | err | : --file with --record: playing a file and recording it again is not supported$ | --file @WORK@/missing.bag --record @WORK@/again.bag
2 | err | : --seconds and --frames cannot go together$ | --seconds 1 --frames 3
2 | err | : --device, --file and --synthetic choose what to stream: give one of them$ | --device 0 --synthetic
2 | err | : --device, --file and --synthetic choose what to stream: give one of them$ | --device 0 --file @SCENE@
2 | err | : --record-calls: "fast" is not size, compressed or raw$ | --record-calls @WORK@/calls.db capture fast
2 | err | : --replay-calls needs a value$ | --replay-calls @WORK@/calls.db
2 | err | : --record-calls and --replay-calls cannot go together$ | --record-calls @WORK@/a.db a --replay-calls @WORK@/b.db b
1 | err | ^No device 99: [0-9]+ camera\(s\) connected$ | --device 99 --frames 1 --output @WORK@/none
]])
# The refused pair opened nothing: the file to record to was not made.
if(EXISTS ${WORK}/again.bag)
  message(FATAL_ERROR "ox2-capture made the recording of --file ... --record before refusing the pair")
endif()
