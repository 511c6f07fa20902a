# The check of system headers (cmake/no_system_headers.cmake) run on a tree made to
# break it (bad_tree/): it must fail, name each bad include by file and line, and pass
# over what is allowed. A check that could no longer fail would otherwise look the same
# as a clean tree.
#
#   cmake -DCHECK=<cmake/no_system_headers.cmake> -DTREE=<bad_tree> -P check_catches_bad_includes.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${TREE} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree of bad includes:\n${output}")
endif()
foreach(expected
    "6 system header(s) outside src/platform"
    "engine/bad.cpp:3: <unistd.h>"
    "platform/bad.h:3: <sys/stat.h>"
    "app/quoted.cpp:2: <sys/mman.h>"
    "app/quoted.cpp:3: <cerrno>"
    "app/quoted.cpp:4: <windows.h>"
    "app/form.cpp:2: \"platform/windows/fine_form.h\" is a form's own header")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not say \"${expected}\":\n${output}")
  endif()
endforeach()
foreach(unexpected "platform/fine" "app/good" "<vector>")
  string(FIND "${output}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check refused what is allowed (${unexpected}):\n${output}")
  endif()
endforeach()
message(STATUS "the check refuses each bad include and nothing else")
