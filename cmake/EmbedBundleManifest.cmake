include_guard(GLOBAL)

# httpclient_embed_bundle_manifest(<target> SYMBOLIC_NAME <bsn> MANIFEST <manifest.json>)
#
# Makes <target> (a shared library) a bundle: at build time its manifest goes into a zip archive
# (deflate) with the entries "<bsn>/" and "<bsn>/manifest.json", and a generated assembler file
# pulls the archive into the section ".us_resources" (where the framework looks for it without
# loading the library) between the labels _binary_<bsn>_zip_start and _end, with the absolute
# symbol _binary_<bsn>_zip_size. The labels are global symbols of the object, so they stay
# exported from a library built with hidden visibility. The C compiler assembles the file, so
# this works with GNU as and clang's integrated assembler, and with any linker. Also defines
# US_BUNDLE_NAME=<bsn> for the target's sources.
#
# Call it in the directory that creates <target>; the framework folder, which provides the zip
# tool, must have been added before.
function(httpclient_embed_bundle_manifest target)
    cmake_parse_arguments(ARG "" "SYMBOLIC_NAME;MANIFEST" "" ${ARGN})
    if(NOT TARGET ${target})
        message(FATAL_ERROR "httpclient_embed_bundle_manifest: no target '${target}'")
    endif()
    if(NOT ARG_SYMBOLIC_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "httpclient_embed_bundle_manifest(${target}): SYMBOLIC_NAME must be "
                            "a C identifier, got '${ARG_SYMBOLIC_NAME}'")
    endif()
    if(NOT ARG_MANIFEST)
        message(FATAL_ERROR "httpclient_embed_bundle_manifest(${target}): MANIFEST is required")
    endif()
    if(NOT TARGET httpclient_bundle_zip)
        message(FATAL_ERROR "httpclient_embed_bundle_manifest: add the framework folder first")
    endif()
    get_target_property(target_dir ${target} SOURCE_DIR)
    if(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        message(FATAL_ERROR "httpclient_embed_bundle_manifest(${target}): call it in ${target_dir}")
    endif()

    get_filename_component(manifest "${ARG_MANIFEST}" ABSOLUTE
                           BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    # A wrong symbolic name would only show when a host installs the bundle: catch it here.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")
    file(READ "${manifest}" manifest_text)
    string(JSON manifest_bsn ERROR_VARIABLE json_error GET "${manifest_text}"
           "bundle.symbolic_name")
    if(json_error)
        message(FATAL_ERROR "${manifest}: no \"bundle.symbolic_name\" (${json_error})")
    endif()
    if(NOT manifest_bsn STREQUAL ARG_SYMBOLIC_NAME)
        message(FATAL_ERROR "${manifest}: \"bundle.symbolic_name\" is '${manifest_bsn}', "
                            "SYMBOLIC_NAME is '${ARG_SYMBOLIC_NAME}'")
    endif()

    set(work_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle")
    file(MAKE_DIRECTORY "${work_dir}")
    set(archive "${ARG_SYMBOLIC_NAME}.zip")
    set(object "${work_dir}/${ARG_SYMBOLIC_NAME}_resources.o")
    set(source "${work_dir}/${ARG_SYMBOLIC_NAME}_resources.s")
    set(label "_binary_${ARG_SYMBOLIC_NAME}_zip")
    # The assembler runs in the archive's folder and includes it by its bare name: a symbolic
    # name is a C identifier, so no path needs quoting in the file.
    file(CONFIGURE OUTPUT "${source}" CONTENT [[
    .section .us_resources,"a",@progbits
    .globl @label@_start
    .globl @label@_end
    .globl @label@_size
@label@_start:
    .incbin "@archive@"
@label@_end:
    .set @label@_size, @label@_end - @label@_start
    .section .note.GNU-stack,"",@progbits
]] @ONLY)
    set(target_option "")
    if(CMAKE_C_COMPILER_TARGET)
        set(target_option "${CMAKE_C_COMPILE_OPTIONS_TARGET}${CMAKE_C_COMPILER_TARGET}")
    endif()
    add_custom_command(
        OUTPUT "${object}"
        COMMAND httpclient_bundle_zip "${archive}" "${ARG_SYMBOLIC_NAME}" "${manifest}"
        COMMAND "${CMAKE_C_COMPILER}" ${target_option} -c -o "${object}" "${source}"
        WORKING_DIRECTORY "${work_dir}"
        DEPENDS httpclient_bundle_zip "${manifest}" "${source}"
        COMMENT "Embedding the bundle manifest of ${target} (${ARG_SYMBOLIC_NAME})"
        VERBATIM)
    target_sources(${target} PRIVATE "${object}")
    set_source_files_properties("${object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_compile_definitions(${target} PRIVATE US_BUNDLE_NAME=${ARG_SYMBOLIC_NAME})
endfunction()
