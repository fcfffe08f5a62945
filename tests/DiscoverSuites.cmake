# Run by CTest before the tests: lists a test binary's GoogleTest suites and adds one test per
# suite, so each suite runs in one process. Starting a sanitizer-built test binary costs about a
# second of processor time (loading and relocating its libraries), which a process per test case
# paid over a thousand times. Expects QUORVEL_SUITE_EXE and QUORVEL_SUITE_DIR, and takes
# QUORVEL_SUITE_FILE_LABELS, FILE=LABEL pairs: a suite whose tests are in the test file FILE (a name)
# carries the label LABEL.

get_filename_component(binary_name "${QUORVEL_SUITE_EXE}" NAME)
if(NOT EXISTS "${QUORVEL_SUITE_EXE}")
  add_test("${binary_name}_NOT_BUILT" "${binary_name}_NOT_BUILT")
  return()
endif()

# With labels the listing also names each test's file (GoogleTest's JSON report).
set(report "${QUORVEL_SUITE_DIR}/${binary_name}_tests.json")
set(report_option)
if(QUORVEL_SUITE_FILE_LABELS)
  set(report_option "--gtest_output=json:${report}")
endif()
execute_process(COMMAND "${QUORVEL_SUITE_EXE}" --gtest_list_tests ${report_option}
                WORKING_DIRECTORY "${QUORVEL_SUITE_DIR}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${binary_name} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# The labels of each suite: label_of_<SUITE> from the files of its tests. The report is read line by
# line as GoogleTest writes it: a suite's "name" at six spaces, each test's "file" at ten.
if(QUORVEL_SUITE_FILE_LABELS)
  foreach(entry IN LISTS QUORVEL_SUITE_FILE_LABELS)
    string(REGEX MATCH "^([^=]+)=(.+)$" pair "${entry}")
    set("label_for_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endforeach()
  file(STRINGS "${report}" report_lines REGEX "^(      \"name\"|          \"file\"): ")
  set(report_suite)
  foreach(line IN LISTS report_lines)
    if(line MATCHES "^      \"name\": \"(.*)\",?$")
      string(REPLACE "\\/" "/" report_suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^          \"file\": \".*/([^/]*)\",?$")
      set(label "${label_for_${CMAKE_MATCH_1}}")
      if(NOT label)
        set(label "unlabelled-file-${CMAKE_MATCH_1}")
      endif()
      list(APPEND "label_of_${report_suite}" "${label}")
      list(REMOVE_DUPLICATES "label_of_${report_suite}")
    endif()
  endforeach()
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
    set(labels)
    if(QUORVEL_SUITE_FILE_LABELS)
      set(labels "${label_of_${suite}}")
      list(LENGTH labels label_count)
      # A suite without one file of a known part, or spread over files of several, gets a test that
      # fails and says so.
      if(NOT label_count EQUAL 1 OR labels MATCHES "^unlabelled-file-")
        list(JOIN labels "_and_" named)
        add_test("${suite}_HAS_NO_SINGLE_LABEL_${named}" "${suite}_HAS_NO_SINGLE_LABEL_${named}")
        set(labels)
      endif()
    endif()
    if(shards EQUAL 1)
      add_test("${suite}" "${QUORVEL_SUITE_EXE}" "--gtest_filter=${suite}.*")
      set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${QUORVEL_SUITE_DIR}" COST ${cost})
      if(labels)
        set_tests_properties("${suite}" PROPERTIES LABELS "${labels}")
      endif()
    else()
      math(EXPR last "${shards} - 1")
      math(EXPR shard_cost "${cost} / ${shards}")
      foreach(index RANGE ${last})
        math(EXPR number "${index} + 1")
        set(name "${suite}.shard${number}of${shards}")
        add_test("${name}" "${QUORVEL_SUITE_EXE}" "--gtest_filter=${suite}.*")
        set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${QUORVEL_SUITE_DIR}" COST ${shard_cost}
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
        if(labels)
          set_tests_properties("${name}" PROPERTIES LABELS "${labels}")
        endif()
      endforeach()
    endif()
  endif()
endforeach()
