# Run after a test program is linked (cmake -P): lists its cases and writes OUT, a ctest file with
# one entry per test suite (the program run with --gtest_filter=Suite.*), so that a program
# starts once per suite rather than once per case; each start of a program that holds the app
# library under the sanitizers costs more processor time than most cases do. Each entry runs the
# program through RUNNER (tests/support/run_cases.sh), which fails it when the program ends
# before all its cases have run: a case that ends the process with status 0 would otherwise pass
# the whole suite's entry.
# In: PROGRAM, RUNNER, RUNNER_ARGS (may be empty), NAME (the program's target), OUT, LABEL, LOCK (may be empty), SOLO
# (cases, ":" separated, that get an entry of their own and leave their suite's), EACH_CASE (every
# case an entry of its own), EACH_CASE_SUITES (suites, ":" separated, whose every case is an entry of
# its own).
# Sets <NAME>_TESTS to the entries' names, as gtest_discover_tests does.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE ":" ";" SOLO "${SOLO}")
string(REPLACE ":" ";" EACH_CASE_SUITES "${EACH_CASE_SUITES}")
set(suites)
set(suite)
set(listed)
foreach(line IN LISTS lines)
    # Parameterised cases carry "  # GetParam() = ..." after the name.
    string(REGEX REPLACE "[ \t]+#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
    elseif(line MATCHES "^  ([^ ]+)$" AND suite)
        set(case "${CMAKE_MATCH_1}")
        list(APPEND listed "${suite}.${case}")
        # gtest runs no disabled case through a filter: such a suite gets no entry.
        if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
            math(EXPR count_${suite} "${count_${suite}} + 1")
            if(EACH_CASE OR suite IN_LIST EACH_CASE_SUITES)
                list(APPEND SOLO "${suite}.${case}")
            endif()
        endif()
    endif()
endforeach()
if(NOT suites)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "${PROGRAM} lists no test")
endif()
# A suite named for splitting that the program does not have would leave its slow cases together.
foreach(suite IN LISTS EACH_CASE_SUITES)
    if(NOT suite IN_LIST suites)
        file(REMOVE "${OUT}")
        message(FATAL_ERROR "${PROGRAM} has no test suite ${suite}")
    endif()
endforeach()
# A case named for an entry of its own that the program does not have would pass having run
# nothing.
foreach(case IN LISTS SOLO)
    if(NOT case IN_LIST listed)
        file(REMOVE "${OUT}")
        message(FATAL_ERROR "${PROGRAM} has no case ${case}")
    endif()
endforeach()

set(lock)
if(LOCK)
    set(lock " RESOURCE_LOCK ${LOCK}")
endif()
set(text "set(${NAME}_TESTS)\n")
set(entries 0)
foreach(suite IN LISTS suites)
    set(filter "${suite}.*")
    set(excluded)
    foreach(case IN LISTS SOLO)
        if(case MATCHES "^(.*)\\.[^.]+$" AND CMAKE_MATCH_1 STREQUAL suite)
            list(APPEND excluded "${case}")
            math(EXPR count_${suite} "${count_${suite}} - 1")
        endif()
    endforeach()
    if(excluded)
        list(JOIN excluded ":" minus)
        string(APPEND filter ":-${minus}")
    endif()
    if(count_${suite} GREATER 0)
        # A case may take up to two minutes; a suite's cases share a budget that grows with them.
        math(EXPR timeout "120 + 30 * ${count_${suite}}")
        string(APPEND text
               "add_test([=[${suite}]=] /bin/sh [==[${RUNNER}]==] ${RUNNER_ARGS} [==[${PROGRAM}]==] [=[--gtest_filter=${filter}]=])\n"
               "set_tests_properties([=[${suite}]=] PROPERTIES LABELS ${LABEL} TIMEOUT ${timeout}${lock})\n"
               "list(APPEND ${NAME}_TESTS [=[${suite}]=])\n")
        math(EXPR entries "${entries} + 1")
    endif()
    foreach(case IN LISTS excluded)
        string(APPEND text
               "add_test([=[${case}]=] /bin/sh [==[${RUNNER}]==] ${RUNNER_ARGS} [==[${PROGRAM}]==] [=[--gtest_filter=${case}]=])\n"
               "set_tests_properties([=[${case}]=] PROPERTIES LABELS ${LABEL} TIMEOUT 120${lock})\n"
               "list(APPEND ${NAME}_TESTS [=[${case}]=])\n")
        math(EXPR entries "${entries} + 1")
    endforeach()
endforeach()
if(entries EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "${PROGRAM} has no case that runs")
endif()
file(WRITE "${OUT}" "${text}")
