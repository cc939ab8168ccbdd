# mpc_add_plugin(<name> FORMATS <format>... SOURCES <source>... [LIBS <library>...]
#                [VST2_OUTPUT <file>] [LV2_BUNDLE <bundle>] [CLAP_OUTPUT <file>]
#                [NO_INSTALL])
#
# Builds one plug-in module per format from the same effect:
#   vst2   MODULE target <name>, the file <VST2_OUTPUT>.so (default <name>.so)
#          in the top of the build tree, exporting VSTPluginMain alone;
#          installed into <prefix>/lib/vst (component vst2).
#   (each installed module also goes, with the component "user", where hosts
#   look per user: ~/.vst, ~/.lv2/<LV2_BUNDLE>.lv2, ~/.clap)
#   lv2    MODULE target <name>_lv2, the bundle folder <LV2_BUNDLE>.lv2 (default
#          <name>.lv2) in the top of the build tree: the module <LV2_BUNDLE>.so,
#          exporting lv2_descriptor alone, and manifest.ttl, <LV2_BUNDLE>.ttl and
#          presets.ttl, written at build time by the generator <name>_lv2_ttl
#          (built for the target and run under CMAKE_CROSSCOMPILING_EMULATOR
#          in cross builds). Installed into
#          <prefix>/lib/lv2/<LV2_BUNDLE>.lv2 (component lv2).
#   clap   MODULE target <name>_clap, the file <CLAP_OUTPUT>.clap (default
#          <name>.clap) in the top of the build tree, exporting the data
#          symbol clap_entry alone; installed into <prefix>/lib/clap
#          (component clap).
# The plug-in's identity, the LV2 class and CLAP features included, is the
# effect's descriptor alone; nothing here adds to it.
# NO_INSTALL leaves the modules out of the install (test modules).
# SOURCES holds the effect's definition of mpc::pluginFactory(); LIBS the
# libraries with the effect itself. Every module gets the module runtime and
# the link hygiene of mpc_module_link_options. The targets made are recorded
# in the global property MPC_PLUGIN_MODULES as <format>:<target> entries
# (installed modules only).
include_guard(GLOBAL)

# One module of mpc_add_plugin: MODULE target <target> from the format's
# entry file and the effect's sources, linked with the format's binding,
# written as <DIRECTORY>/<FILE><SUFFIX> with the link hygiene of every module
# and the format's export map, installed into <prefix>/<DESTINATION>
# (component <COMPONENT>) and into ~/<USER_DESTINATION> (component user)
# unless NO_INSTALL.
function(_mpc_plugin_module target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_INSTALL"
                          "BINDING;ENTRY;EXPORTS;FILE;SUFFIX;DIRECTORY;DESTINATION;COMPONENT;USER_DESTINATION"
                          "SOURCES;LIBS")
    add_library(${target} MODULE "${arg_ENTRY}" ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBS} ${arg_BINDING})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${arg_FILE}
        SUFFIX ${arg_SUFFIX}
        LIBRARY_OUTPUT_DIRECTORY "${arg_DIRECTORY}")
    mpc_module_link_options(${target} "${arg_EXPORTS}")
    if(NOT arg_NO_INSTALL)
        install(TARGETS ${target} LIBRARY DESTINATION ${arg_DESTINATION} COMPONENT ${arg_COMPONENT})
        install(TARGETS ${target} LIBRARY DESTINATION "${arg_USER_DESTINATION}"
                COMPONENT user EXCLUDE_FROM_ALL)
    endif()
endfunction()

# The per-user install: `cmake --install <build> --component user` puts each
# format where hosts look per user, and crush-render into ~/.local/bin (its
# manual page into ~/.local/share/man). It is in no package and not in a
# plain `cmake --install`. Its destinations are relative to $HOME, read when
# installing: this first rule of the component makes $HOME the prefix.
install(CODE [[
    if("$ENV{HOME}" STREQUAL "" OR NOT IS_DIRECTORY "$ENV{HOME}")
        message(FATAL_ERROR "the user component installs into $HOME, which is not set or no folder")
    endif()
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}")
]] COMPONENT user EXCLUDE_FROM_ALL)

function(mpc_add_plugin name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_INSTALL" "VST2_OUTPUT;LV2_BUNDLE;CLAP_OUTPUT"
                          "FORMATS;SOURCES;LIBS")
    if(NOT arg_FORMATS OR NOT arg_SOURCES)
        message(FATAL_ERROR "mpc_add_plugin(${name}): FORMATS and SOURCES are required")
    endif()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "mpc_add_plugin(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    set(install_flag "")
    if(arg_NO_INSTALL)
        set(install_flag NO_INSTALL)
    endif()
    foreach(format IN LISTS arg_FORMATS)
        if(format STREQUAL "vst2")
            set(target ${name})
            set(output ${name})
            if(arg_VST2_OUTPUT)
                set(output ${arg_VST2_OUTPUT})
            endif()
            _mpc_plugin_module(${target} ${install_flag}
                BINDING mpc_vst2 ENTRY "${MPC_VST2_ENTRY}" EXPORTS "${MPC_VST2_EXPORTS}"
                FILE ${output} SUFFIX ".so" DIRECTORY "${CMAKE_BINARY_DIR}"
                DESTINATION lib/vst COMPONENT vst2 USER_DESTINATION .vst
                SOURCES ${arg_SOURCES} LIBS ${arg_LIBS})
        elseif(format STREQUAL "lv2")
            set(target ${name}_lv2)
            set(bundle ${name})
            if(arg_LV2_BUNDLE)
                set(bundle ${arg_LV2_BUNDLE})
            endif()
            set(bundle_dir "${CMAKE_BINARY_DIR}/${bundle}.lv2")
            _mpc_plugin_module(${target} ${install_flag}
                BINDING mpc_lv2 ENTRY "${MPC_LV2_ENTRY}" EXPORTS "${MPC_LV2_EXPORTS}"
                FILE ${bundle} SUFFIX ".so" DIRECTORY "${bundle_dir}"
                DESTINATION lib/lv2/${bundle}.lv2 COMPONENT lv2 USER_DESTINATION .lv2/${bundle}.lv2
                SOURCES ${arg_SOURCES} LIBS ${arg_LIBS})

            # The bundle's Turtle files, from the effect's own tables.
            set(generator ${name}_lv2_ttl)
            add_executable(${generator} "${MPC_LV2_TTL_MAIN}" ${arg_SOURCES})
            target_link_libraries(${generator} PRIVATE ${arg_LIBS} mpc_lv2_ttl)
            set(emulator "")
            if(CMAKE_CROSSCOMPILING)
                set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
            endif()
            set(ttl_files "${bundle_dir}/manifest.ttl" "${bundle_dir}/${bundle}.ttl"
                          "${bundle_dir}/presets.ttl")
            add_custom_command(OUTPUT ${ttl_files}
                COMMAND "${CMAKE_COMMAND}" -E make_directory "${bundle_dir}"
                COMMAND ${emulator} "$<TARGET_FILE:${generator}>" "${bundle_dir}" "${bundle}.so"
                        "${bundle}.ttl"
                DEPENDS ${generator}
                COMMENT "Writing the Turtle files of ${bundle}.lv2"
                VERBATIM)
            add_custom_target(${target}_bundle DEPENDS ${ttl_files})
            add_dependencies(${target} ${target}_bundle)
            if(NOT arg_NO_INSTALL)
                install(FILES ${ttl_files} DESTINATION lib/lv2/${bundle}.lv2 COMPONENT lv2)
                install(FILES ${ttl_files} DESTINATION .lv2/${bundle}.lv2 COMPONENT user EXCLUDE_FROM_ALL)
            endif()
        elseif(format STREQUAL "clap")
            set(target ${name}_clap)
            set(output ${name})
            if(arg_CLAP_OUTPUT)
                set(output ${arg_CLAP_OUTPUT})
            endif()
            _mpc_plugin_module(${target} ${install_flag}
                BINDING mpc_clap ENTRY "${MPC_CLAP_ENTRY}" EXPORTS "${MPC_CLAP_EXPORTS}"
                FILE ${output} SUFFIX ".clap" DIRECTORY "${CMAKE_BINARY_DIR}"
                DESTINATION lib/clap COMPONENT clap USER_DESTINATION .clap
                SOURCES ${arg_SOURCES} LIBS ${arg_LIBS})
        else()
            message(FATAL_ERROR "mpc_add_plugin(${name}): unknown format '${format}' (known: vst2, lv2, clap)")
        endif()
        if(NOT arg_NO_INSTALL)
            set_property(GLOBAL APPEND PROPERTY MPC_PLUGIN_MODULES "${format}:${target}")
        endif()
    endforeach()
endfunction()

# The module of `format` that mpc_add_plugin made first, in <out_var>; empty
# when there is none.
function(mpc_plugin_module out_var format)
    get_property(modules GLOBAL PROPERTY MPC_PLUGIN_MODULES)
    set(found "")
    foreach(entry IN LISTS modules)
        if(entry MATCHES "^${format}:(.+)$" AND NOT found)
            set(found "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
