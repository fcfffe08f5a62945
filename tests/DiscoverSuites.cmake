# Run by CTest before the tests: lists a test binary's GoogleTest suites and adds one test per
# suite, so each suite runs in one process. Starting a sanitizer-built test binary costs about a
# second of processor time (loading and relocating its libraries), which a process per test case
# paid over a thousand times. Expects QUORVEL_SUITE_EXE and QUORVEL_SUITE_DIR.

get_filename_component(binary_name "${QUORVEL_SUITE_EXE}" NAME)
if(NOT EXISTS "${QUORVEL_SUITE_EXE}")
  add_test("${binary_name}_NOT_BUILT" "${binary_name}_NOT_BUILT")
  return()
endif()

execute_process(COMMAND "${QUORVEL_SUITE_EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${QUORVEL_SUITE_DIR}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${binary_name} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# Parameter values in the listing may hold list separators and brackets; only suite lines count.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${suite}" "${QUORVEL_SUITE_EXE}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${QUORVEL_SUITE_DIR}")
  endif()
endforeach()
