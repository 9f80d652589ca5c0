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
    if(HTTPCLIENT_SANITIZE MATCHES "address")
        # GCC 12's LeakSanitizer takes a dynamic TLS block that glibc's malloc placed 16 bytes
        # past a page boundary for glibc's own large-block layout, reads a size from before it
        # and crashes at exit ("Tracer caught signal 11"): a process that loaded the bundle and
        # used its thread_local variables fails at random, by its heap's layout. Those blocks are
        # not followed for leaks then; every other root still is.
        list(APPEND properties ENVIRONMENT_MODIFICATION
             "ASAN_OPTIONS=string_append::intercept_tls_get_addr=0")
    endif()
    if("concurrency" IN_LIST ARG_LABELS)
        set_property(GLOBAL APPEND PROPERTY HTTPCLIENT_CONCURRENCY_TESTS ${name})
    endif()
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        NO_PRETTY_VALUES
        PROPERTIES ${properties})
    if(ARG_LABELS)
        # Through gtest_discover_tests a list of labels keeps only its first; the whole list is
        # set again here, once the discovered tests are read. (A test whose name holds a
        # bracket is not in the list of discovered names and keeps only the first label.)
        set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
        file(WRITE "${labels_file}"
             "if(${name}_TESTS)\n"
             "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
    endif()
endfunction()
