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

# halvenor_add_test(<name> LABEL <unit|widget|integration> SOURCES ... [LIBS ...] [QT])
# One executable per group of related cases. On Linux every case is its own ctest entry; under
# Wine the whole executable is one entry (each Wine start costs about a second) labelled "windows".
function(halvenor_add_test name)
    cmake_parse_arguments(arg "QT" "LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    halvenor_warnings(${name})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock)
    if(arg_QT)
        target_link_libraries(${name} PRIVATE halvenor_qt_test_main)
    else()
        target_link_libraries(${name} PRIVATE halvenor_test_main)
    endif()
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "windows;${arg_LABEL}"
                             FIXTURES_REQUIRED wine TIMEOUT 300)
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                             PROPERTIES LABELS ${arg_LABEL} TIMEOUT 120
                                        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()
