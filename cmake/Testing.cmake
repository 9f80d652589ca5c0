find_package(GTest REQUIRED)
include(GoogleTest)

# httpclient_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable; each test case becomes one ctest test carrying the labels.
# The label "concurrency" selects the tests that CI runs again under ThreadSanitizer.
function(httpclient_add_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main
                                          Threads::Threads)
    httpclient_warnings(${name})
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if("concurrency" IN_LIST ARG_LABELS)
        set_property(GLOBAL APPEND PROPERTY HTTPCLIENT_CONCURRENCY_TESTS ${name})
    endif()
    if(ARG_LABELS)
        # Escaped so that a list of labels stays one property value.
        string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
        list(APPEND properties LABELS "${labels}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        NO_PRETTY_VALUES
        PROPERTIES ${properties})
endfunction()
