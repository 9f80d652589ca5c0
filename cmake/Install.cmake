# Installation: libraries, headers, the bundle, httpc and a package configuration, so that a host
# project finds everything with find_package(QuillmarkHttpClient).
include(CMakePackageConfigHelpers)

set(HTTPCLIENT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuillmarkHttpClient)

set(_exported
    httpclient_core httpclient_httpproxy httpclient_certificates httpclient_filesystem
    httpclient_libcurlinitializer cppms_logservice cppms_framework cppms_servicecomponent)
if(TARGET CppMicroServicesStandIn)
    list(APPEND _exported CppMicroServicesStandIn)
endif()
if(TARGET httpclient_host)
    list(APPEND _exported httpclient_host)
endif()

install(TARGETS ${_exported} EXPORT QuillmarkHttpClientTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Bundles are loaded by the framework, not linked: they go next to the host library, where
# BundleHost looks for them.
install(TARGETS httpclient_core_implementation LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET CppMicroServicesStandInDS)
    install(TARGETS CppMicroServicesStandInDS LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(DIRECTORY framework/include/cppmicroservices DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
else()
    install(FILES framework/include/cppmicroservices/logservice/LogService.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cppmicroservices/logservice)
endif()

foreach(dir httpclient_core httpproxy certificates filesystem libcurlinitializer)
    install(DIRECTORY platform/${dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
if(TARGET httpclient_host)
    install(DIRECTORY host/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

install(EXPORT QuillmarkHttpClientTargets NAMESPACE Quillmark:: DESTINATION ${HTTPCLIENT_CMAKE_DIR})
configure_package_config_file(cmake/QuillmarkHttpClientConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/QuillmarkHttpClientConfig.cmake
    INSTALL_DESTINATION ${HTTPCLIENT_CMAKE_DIR}
    PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuillmarkHttpClientConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuillmarkHttpClientConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QuillmarkHttpClientConfigVersion.cmake
    DESTINATION ${HTTPCLIENT_CMAKE_DIR})
