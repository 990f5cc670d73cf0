# Run after a test program is linked (cmake -P): asks the program for its
# tests and writes the ctest entries, one for each test suite. The tests of
# a suite run one after the other in one process ("Suite.*"), as the
# program runs them when it is started by hand; a suite of more than eight
# tests runs in parts ("Suite.* 1/3"), and a test named in TEST_OWN_PROCESS
# gets a process and an entry of its own. A test process
# costs more than most tests (the sanitizers' start and leak check, the
# toolkit's libraries), so one per suite instead of one per test takes most
# of that cost off every stage.
#
# Input: TEST_EXECUTABLE, TEST_FILE (written) and TEST_PARAMS, a file that
# sets TEST_WORKING_DIR, TEST_LABELS, TEST_ENVIRONMENT, TEST_OWN_PROCESS and
# TEST_TIMEOUT (seconds after which ctest ends an entry: a test that hangs
# fails its own entry, not the whole run).
cmake_minimum_required(VERSION 3.25)
include("${TEST_PARAMS}")

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listingErrors
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${TEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${rc}):\n${listing}\n${listingErrors}")
endif()

# Parameter comments ("  # GetParam() = ...") may hold anything, list
# separators among them: they go before the listing is split into lines.
string(REGEX REPLACE "[ \t]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ \t].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite} "")
  elseif(line MATCHES "^  +([^ \t]+)$" AND NOT suite STREQUAL "")
    list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

# A run in which every test was skipped says so (tests/platform/sandbox.cpp).
set(properties "WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] LABELS \"${TEST_LABELS}\" ENVIRONMENT \"${TEST_ENVIRONMENT}\" SKIP_REGULAR_EXPRESSION [==[kel-test: every test that ran was skipped]==]")
if(TEST_TIMEOUT)
  string(APPEND properties " TIMEOUT ${TEST_TIMEOUT}")
endif()

# At most this many tests of a suite share a process.
set(kTestsPerProcess 8)

set(out "# Written by tests/support/suite_tests.cmake from ${TEST_EXECUTABLE} --gtest_list_tests\n")
foreach(suite IN LISTS suites)
  set(together "")
  set(excluded "")
  foreach(test IN LISTS tests_${suite})
    set(full "${suite}.${test}")
    if(suite MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
      # Listed, as ctest lists a disabled test, but never run.
      string(REGEX REPLACE "(^|/|\\.)DISABLED_" "\\1" shown "${full}")
      string(APPEND out "add_test([==[${shown}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${full}]==] --gtest_also_run_disabled_tests)\n"
                        "set_tests_properties([==[${shown}]==] PROPERTIES DISABLED TRUE ${properties})\n")
    elseif(full IN_LIST TEST_OWN_PROCESS)
      list(APPEND excluded "${full}")
      string(APPEND out "add_test([==[${full}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${full}]==])\n"
                        "set_tests_properties([==[${full}]==] PROPERTIES ${properties})\n")
    else()
      list(APPEND together "${test}")
    endif()
  endforeach()
  list(LENGTH together count)
  if(count EQUAL 0)
    continue()
  endif()
  list(GET together -1 last)
  if(count LESS_EQUAL kTestsPerProcess)
    set(filter "${suite}.*")
    if(excluded)
      list(JOIN excluded ":" minus)
      string(APPEND filter "-${minus}")
    endif()
    # Suites with more tests start first, so that a long one does not come last.
    string(APPEND out "add_test([==[${suite}.*]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
                      "set_tests_properties([==[${suite}.*]==] PROPERTIES COST ${count} ${properties})\n")
    continue()
  endif()
  # A long suite is cut into parts of even size, each a process of its own,
  # so that its tests still spread over the cores.
  math(EXPR parts "(${count} + ${kTestsPerProcess} - 1) / ${kTestsPerProcess}")
  math(EXPR size "(${count} + ${parts} - 1) / ${parts}")
  set(part 1)
  set(names "")
  foreach(test IN LISTS together)
    list(APPEND names "${suite}.${test}")
    list(LENGTH names have)
    if(have EQUAL size OR "${suite}.${test}" STREQUAL "${suite}.${last}")
      list(JOIN names ":" filter)
      set(entry "${suite}.* ${part}/${parts}")
      string(APPEND out "add_test([==[${entry}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
                        "set_tests_properties([==[${entry}]==] PROPERTIES COST ${have} ${properties})\n")
      math(EXPR part "${part} + 1")
      set(names "")
    endif()
  endforeach()
endforeach()

file(WRITE "${TEST_FILE}.new" "${out}")
file(RENAME "${TEST_FILE}.new" "${TEST_FILE}")
