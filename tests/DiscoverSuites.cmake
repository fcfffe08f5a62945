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
# Suites that run for long: a suite of real waits or many program starts is cut into shards that
# run side by side (GoogleTest deals its cases out by GTEST_SHARD_INDEX), and its cost makes CTest
# start it early, so that no long test is left alone at the end of the run while a core idles.
# SUITE=SHARDS:COST, the cost in seconds of the whole suite in the sanitizer build.
set(long_suites "Runner=2:17" "TerminalRun=4:42" "TakeCutPointTest=2:21" "CallRecorderTest=2:16"
                "Routes/ToneLongAudioTable=1:8")

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(shards 1)
    set(cost 0)
    foreach(entry IN LISTS long_suites)
      if(entry MATCHES "^(.*)=([0-9]+):([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
        set(shards ${CMAKE_MATCH_2})
        set(cost ${CMAKE_MATCH_3})
      endif()
    endforeach()
    if(shards EQUAL 1)
      add_test("${suite}" "${QUORVEL_SUITE_EXE}" "--gtest_filter=${suite}.*")
      set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${QUORVEL_SUITE_DIR}" COST ${cost})
    else()
      math(EXPR last "${shards} - 1")
      math(EXPR shard_cost "${cost} / ${shards}")
      foreach(index RANGE ${last})
        math(EXPR number "${index} + 1")
        set(name "${suite}.shard${number}of${shards}")
        add_test("${name}" "${QUORVEL_SUITE_EXE}" "--gtest_filter=${suite}.*")
        set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${QUORVEL_SUITE_DIR}" COST ${shard_cost}
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
      endforeach()
    endif()
  endif()
endforeach()
