# The bundle: one shared library holding the client, its component entry points and the
# embedded manifest archive. Only the entry points and the archive labels are exported.
set(HTTPCLIENT_BUNDLE_TARGET httpclient_core_implementation)
set(HTTPCLIENT_BUNDLE_FILE_NAME
    ${CMAKE_SHARED_LIBRARY_PREFIX}${HTTPCLIENT_BUNDLE_TARGET}${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_file(manifest.json.in ${CMAKE_CURRENT_BINARY_DIR}/manifest.json @ONLY)

add_library(${HTTPCLIENT_BUNDLE_TARGET} SHARED ComponentEntryPoints.cpp BundleInitialization.cpp)
set_target_properties(${HTTPCLIENT_BUNDLE_TARGET} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bundle.map)
target_link_libraries(${HTTPCLIENT_BUNDLE_TARGET} PRIVATE
    httpclient_curl cppms_servicecomponent cppms_logservice)
target_link_options(${HTTPCLIENT_BUNDLE_TARGET} PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/bundle.map -Wl,--no-undefined)
httpclient_warnings(${HTTPCLIENT_BUNDLE_TARGET})
httpclient_embed_bundle_manifest(${HTTPCLIENT_BUNDLE_TARGET}
    SYMBOLIC_NAME com_quillmark_httpclient_core_implementation
    MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/manifest.json)

# Hosts in this build find the bundle through this target's compile definition.
add_library(httpclient_bundle_location INTERFACE)
target_compile_definitions(httpclient_bundle_location INTERFACE
    HTTPCLIENT_BUNDLE_PATH="$<TARGET_FILE:${HTTPCLIENT_BUNDLE_TARGET}>")
add_dependencies(httpclient_bundle_location ${HTTPCLIENT_BUNDLE_TARGET})
set(HTTPCLIENT_BUNDLE_FILE_NAME ${HTTPCLIENT_BUNDLE_FILE_NAME} PARENT_SCOPE)
