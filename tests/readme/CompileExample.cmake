# Takes the one ```cpp block of README.md and builds it as a host program with warnings as errors.
file(READ ${README} text)
string(REGEX MATCH "```cpp\n(.*)\n```" block "${text}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "no ```cpp block in ${README}")
endif()
string(REGEX REPLACE "\n```.*" "" example "${CMAKE_MATCH_1}")  # the block ends at its first closing fence
file(WRITE ${WORK_DIR}/host.cpp "${example}\n")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(
  COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror ${flags} -I${INCLUDE_DIR} ${WORK_DIR}/host.cpp ${BRELLIX} -ldl
          -o ${WORK_DIR}/host
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the README's host example does not build:\n${output}")
endif()
