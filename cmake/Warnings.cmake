option(HTTPCLIENT_WERROR "Treat warnings as errors" OFF)

# Applies the project's warning set to one target.
function(httpclient_warnings target)
    # Third-party headers come in as system includes, so these apply to the project's code only.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wsign-conversion -Wold-style-cast)
    if(HTTPCLIENT_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
