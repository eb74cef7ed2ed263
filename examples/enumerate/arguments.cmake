# What ox2-enumerate makes of its command line.
include(${CMAKE_CURRENT_LIST_DIR}/../argument-table.cmake)
check_arguments([[
# status | stream | first line | arguments
0 | out | ^usage: .*ox2-enumerate .--short. .--file FILE. | --help
0 | out | ^usage: .*ox2-enumerate | --short -h
0 | out | ^[0-9]+ device\(s\) connected$ | --short --file @SCENE@
0 | out | ^[0-9]+ device\(s\) connected$ | --file @SCENE@
2 | err | : --file needs a value$ | --file
2 | err | : unknown option "--long"$ | --long
2 | err | : unknown option "-s"$ | -s
2 | err | : --replay-calls needs a value$ | --replay-calls @WORK@/calls.db
2 | err | : --record-calls: "everything" is not size, compressed or raw$ | --record-calls @WORK@/calls.db enumerate everything
2 | err | : --record-calls and --replay-calls cannot go together$ | --replay-calls @WORK@/a.db a --record-calls @WORK@/b.db b
]])
