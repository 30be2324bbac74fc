# GoogleTest for both suites. On Linux it comes from the distribution's packages; for the Windows
# suite it is built from the sources the googletest package ships, with the cross compiler.
if(CMAKE_CROSSCOMPILING)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # googletest defines the GTest:: aliases itself.
else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# Sanitizer settings per test program. Qt WebEngine's Chromium trips ASan's new/delete pairing
# check and keeps allocations to the end, so programs that run it (in themselves or in a program
# they start: WEB_ENGINE below) go without those two checks; every other program, Qt ones
# included, has its leaks reported.
set(halvenor_asan_quiet "new_delete_type_mismatch=0:detect_leaks=0")
set(halvenor_asan_strict "detect_leaks=1")

# halvenor_add_test(<name> LABEL <unit|widget|integration> SOURCES ... [LIBS ...] [QT]
#                   [THREADS] [WEB_ENGINE] [EACH_CASE] [RESOURCE_LOCK <name>]
#                   [WINE_SHARDS <n>])
# One executable per group of related cases. On Linux every test suite is its own ctest entry
# (a sanitized start of a program that holds the app library costs more than most of its cases);
# under Wine the whole executable is one entry (each Wine start costs about a second) labelled
# "windows". Every entry runs its program through tests/support/run_cases.sh, which fails the
# entry when the program ends before all its cases have run, whatever its exit status.
# THREADS: a Qt program whose threads (ours or Qt's) hand work to the event loop. The
# thread-sanitized build with Qt runs these and the Qt-free programs; its other Qt programs are
# built only when asked for by name.
# WEB_ENGINE: the program runs Qt WebEngine, or starts a program that does.
# EACH_CASE: on Linux every case is an entry of its own, for a program whose cases leave
# process-wide state behind that the next case would meet (a request still on its way on the
# app's shared network client, say).
# RESOURCE_LOCK: the program's entries never run at the same time as other holders of that lock
# (fixed ports, say).
# WINE_SHARDS: under Wine the program is that many entries, each running its share of the cases
# (GoogleTest's sharding), so that a long program stays well inside an entry's time limit.
function(halvenor_add_test name)
    cmake_parse_arguments(arg "QT;THREADS;WEB_ENGINE;EACH_CASE" "LABEL;RESOURCE_LOCK;WINE_SHARDS"
                          "SOURCES;LIBS"
                          ${ARGN})
    if(HALVENOR_SANITIZE MATCHES "thread" AND arg_QT AND NOT arg_THREADS)
        add_executable(${name} EXCLUDE_FROM_ALL ${arg_SOURCES})
        target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
        target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock halvenor_qt_test_main)
        return()
    endif()
    set(lock)
    if(arg_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${arg_RESOURCE_LOCK})
    endif()
    add_executable(${name} ${arg_SOURCES})
    halvenor_warnings(${name})
    halvenor_unity(${name})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock)
    if(arg_QT)
        target_link_libraries(${name} PRIVATE halvenor_qt_test_main)
    else()
        target_link_libraries(${name} PRIVATE halvenor_test_main)
    endif()
    set(run_cases /bin/sh ${PROJECT_SOURCE_DIR}/tests/support/run_cases.sh)
    if(CMAKE_CROSSCOMPILING)
        set(wine_run ${run_cases} ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:${name}>)
        if(NOT arg_WINE_SHARDS)
            add_test(NAME ${name} COMMAND ${wine_run})
            set_tests_properties(${name} PROPERTIES LABELS "windows;${arg_LABEL}"
                                 FIXTURES_REQUIRED wine TIMEOUT 300 ${lock})
            return()
        endif()
        math(EXPR last "${arg_WINE_SHARDS} - 1")
        foreach(shard RANGE ${last})
            add_test(NAME ${name}.${shard} COMMAND ${wine_run})
            set_tests_properties(${name}.${shard} PROPERTIES LABELS "windows;${arg_LABEL}"
                                 FIXTURES_REQUIRED wine TIMEOUT 300 ${lock}
                                 ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_WINE_SHARDS};GTEST_SHARD_INDEX=${shard}")
        endforeach()
        return()
    endif()
    # Listed as part of the build, where the listings run in parallel, not one by one at the
    # start of ctest: one entry per test suite (cmake/halvenor_list_suites.cmake).
    set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    # A program that mounts a small full file system of its own gets the runner's --mounts.
    set(mounts)
    foreach(source IN LISTS arg_SOURCES)
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(READ ${source} text)
        if(text MATCHES "#include \"support/full_disk.h\"")
            set(mounts --mounts)
        endif()
    endforeach()
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${name}> -D NAME=${name}
                -D RUNNER=${PROJECT_SOURCE_DIR}/tests/support/run_cases.sh -D RUNNER_ARGS=${mounts}
                -D OUT=${suites} -D LABEL=${arg_LABEL} -D LOCK=${arg_RESOURCE_LOCK}
                -D EACH_CASE=${arg_EACH_CASE}
                "-D SOLO=$<JOIN:$<TARGET_PROPERTY:${name},HALVENOR_SOLO_CASES>,:>"
                "-D EACH_CASE_SUITES=$<JOIN:$<TARGET_PROPERTY:${name},HALVENOR_EACH_CASE_SUITES>,:>"
                -P ${PROJECT_SOURCE_DIR}/cmake/halvenor_list_suites.cmake
        BYPRODUCTS ${suites} VERBATIM)
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
    file(WRITE ${include} "if(EXISTS \"${suites}\")
  include(\"${suites}\")
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
    halvenor_test_environment(${name} ${name}_TESTS "${arg_WEB_ENGINE}")
endfunction()

# Sets `out` to the environment of a test program: offscreen Qt and the sanitizers' options.
function(halvenor_sanitizer_environment out web_engine)
    set(env "QT_QPA_PLATFORM=offscreen")
    if(HALVENOR_SANITIZE MATCHES "address")
        if(web_engine)
            list(APPEND env "ASAN_OPTIONS=${halvenor_asan_quiet}")
        else()
            list(APPEND env "ASAN_OPTIONS=${halvenor_asan_strict}")
        endif()
    endif()
    if(HALVENOR_SANITIZE MATCHES "undefined")
        list(APPEND env "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    endif()
    if(HALVENOR_SANITIZE MATCHES "thread")
        list(APPEND env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
    endif()
    set(${out} "${env}" PARENT_SCOPE)
endfunction()

# Gives every ctest entry of the program `name` (listed in `list_var` once discovered) its
# environment. gtest_discover_tests cannot pass a list through its PROPERTIES, so this runs as a
# test include file after the discovered entries are defined.
function(halvenor_test_environment name list_var web_engine)
    halvenor_sanitizer_environment(env "${web_engine}")
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
    file(GENERATE OUTPUT ${file} CONTENT "if(${list_var})
  set_tests_properties(\${${list_var}} PROPERTIES ENVIRONMENT \"${env}\")
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# halvenor_skip_leak_check(<program> <case>...): those cases of the program run without leak
# detection, each as an entry of its own (its suite's entry runs the others with it). Only for a
# leak whose fix is under way elsewhere; name it where this is called.
function(halvenor_skip_leak_check name)
    if(NOT HALVENOR_SANITIZE MATCHES "address" OR CMAKE_CROSSCOMPILING)
        return()
    endif()
    set_property(TARGET ${name} APPEND PROPERTY HALVENOR_SOLO_CASES ${ARGN})
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_leak_check.cmake)
    file(GENERATE OUTPUT ${file} CONTENT "foreach(test ${ARGN})
  list(FIND ${name}_TESTS \${test} at)
  if(at GREATER -1)
    set_tests_properties(\${test} PROPERTIES
                         ENVIRONMENT_MODIFICATION ASAN_OPTIONS=set:${halvenor_asan_quiet})
  endif()
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# halvenor_each_case(<program> <suite>...): on Linux every case of those suites is an entry of its
# own, with a case's time limit, for a suite whose cases are each slow: together in one entry
# they would come within reach of its limit on a loaded machine.
function(halvenor_each_case name)
    set_property(TARGET ${name} APPEND PROPERTY HALVENOR_EACH_CASE_SUITES ${ARGN})
endfunction()

# halvenor_expect_harness_report(<program> <pattern>): the program is a plant for the harness
# (a case that ends the process with status 0 before the others have run, a case that skips); its
# entries pass only when tests/support/run_cases.sh reports what the pattern matches, in place of
# passing on the status.
function(halvenor_expect_harness_report name reported)
    if(CMAKE_CROSSCOMPILING)
        set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${reported}")
        return()
    endif()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_harness_report.cmake)
    file(WRITE ${file} "if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES PASS_REGULAR_EXPRESSION [=[${reported}]=])
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
