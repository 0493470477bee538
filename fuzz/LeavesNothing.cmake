# Runs a fuzz target's replay with a temporary folder of its own and fails
# when the run left anything in it.
#   cmake -DPROGRAM=... -DCORPUS=... -DFOLDER=... -P LeavesNothing.cmake
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${FOLDER} ${PROGRAM} ${CORPUS}
  RESULT_VARIABLE result TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${result}")
endif()
file(GLOB left ${FOLDER}/*)
file(REMOVE_RECURSE ${FOLDER})
if(left)
  message(FATAL_ERROR "${PROGRAM} left behind: ${left}")
endif()
