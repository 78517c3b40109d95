# cmake -DTREE=<build folder> -DWHAT=<its name> -DTARGETS=<targets> -P BuildOtherTree.cmake
# Builds TARGETS in the other tree (see BuildOrder.cmake); a tree that was never
# configured is named in one line rather than left to a stale or missing file.
if(NOT EXISTS "${TREE}/CMakeCache.txt")
  message(FATAL_ERROR "The ${WHAT} tree ${TREE} is not configured: run scripts/build.sh")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${TREE}" --target ${TARGETS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Building ${TARGETS} in the ${WHAT} tree ${TREE} failed")
endif()
