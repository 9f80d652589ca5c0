# Installation: libraries, the headers a host includes, the bundles, httpc and a package
# configuration, so that a host project finds everything with find_package(QuillmarkHttpClient).
# A host needs exactly what its headers need: the client core, proxy and libcurl-initializer
# libraries, the host library and the framework's host API.
include(CMakePackageConfigHelpers)

set(HTTPCLIENT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuillmarkHttpClient)

# Libraries that are linked (not loaded by path, as bundles are) carry the major version in their
# file name, so an incompatible release can be installed beside this one.
foreach(library httpclient_core httpclient_httpproxy httpclient_certificates httpclient_filesystem
                httpclient_libcurlinitializer httpclient_host CppMicroServicesStandIn)
    if(TARGET ${library})
        set_target_properties(${library} PROPERTIES
            VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
endforeach()

# httpclient_filesystem is exported only because the client core links it (privately); its
# header is internal and not installed.
set(_exported
    httpclient_core httpclient_httpproxy httpclient_certificates httpclient_filesystem
    httpclient_libcurlinitializer cppms_logservice cppms_framework)
if(TARGET httpclient_host)
    list(APPEND _exported httpclient_host)
endif()

install(TARGETS ${_exported} EXPORT QuillmarkHttpClientTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Bundles are loaded by the framework, not linked: the client bundle goes next to the host
# library, where an installed BundleHost looks for it.
install(TARGETS httpclient_core_implementation LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The stand-in goes to the package's own folders (cmake/InstallDirs.cmake), where a host that
# also finds a real CppMicroServices in this prefix never picks it up.
if(TARGET CppMicroServicesStandIn)
    install(TARGETS CppMicroServicesStandIn EXPORT QuillmarkHttpClientTargets
        LIBRARY DESTINATION ${HTTPCLIENT_INSTALL_OWN_LIBDIR})
    install(TARGETS CppMicroServicesStandInDS LIBRARY DESTINATION ${HTTPCLIENT_INSTALL_OWN_LIBDIR})
    # Its host API; its bundle-side headers (BundleInitialization.h, servicecomponent/) serve
    # only the bundles built here.
    install(DIRECTORY framework/include/cppmicroservices
        DESTINATION ${HTTPCLIENT_INSTALL_STANDIN_INCLUDEDIR}
        PATTERN "BundleInitialization.h" EXCLUDE
        PATTERN "servicecomponent" EXCLUDE)
endif()

foreach(dir httpclient_core httpproxy certificates libcurlinitializer)
    install(DIRECTORY platform/${dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
if(TARGET httpclient_host)
    install(DIRECTORY host/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# What the package configuration must find first: libcurl, whose codes the client core's
# failure types name (the libcurl of the build, when that came with a package configuration of
# its own, as one built from curl's sources does); a real framework's packages, since the
# exported framework targets link them; nothing with the stand-in, which is part of the package.
string(CONCAT HTTPCLIENT_PACKAGE_DEPENDENCIES
    "include(CMakeFindDependencyMacro)\n")
if(CURL_DIR)
    string(APPEND HTTPCLIENT_PACKAGE_DEPENDENCIES
        "if(NOT DEFINED CURL_DIR)\n"
        "    set(CURL_DIR \"${CURL_DIR}\")\n"
        "endif()\n")
endif()
string(APPEND HTTPCLIENT_PACKAGE_DEPENDENCIES "find_dependency(CURL 7.88)\n")
if(HTTPCLIENT_FRAMEWORK STREQUAL "cppmicroservices")
    string(APPEND HTTPCLIENT_PACKAGE_DEPENDENCIES
        "find_dependency(CppMicroServices 3.4 HINTS \"${CppMicroServices_DIR}\")\n"
        "find_dependency(usServiceComponent HINTS \"${CppMicroServices_DIR}\")\n"
        "find_dependency(usLogService HINTS \"${CppMicroServices_DIR}\")")
    set(HTTPCLIENT_PACKAGE_DS_BUNDLE "${HTTPCLIENT_INSTALLED_DS_BUNDLE}")
else()
    set(HTTPCLIENT_PACKAGE_DS_BUNDLE
        "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/${HTTPCLIENT_INSTALLED_DS_BUNDLE}")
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
