# mpc_add_plugin(<name> FORMATS <format>... SOURCES <source>... [LIBS <library>...]
#                [VST2_OUTPUT <file>] [NO_INSTALL])
#
# Builds one plug-in module per format from the same effect:
#   vst2   MODULE target <name>, the file <VST2_OUTPUT>.so (default <name>.so)
#          in the top of the build tree, exporting VSTPluginMain alone;
#          installed into <prefix>/lib/vst (component vst2).
# SOURCES holds the effect's definition of mpc::pluginFactory(); LIBS the
# libraries with the effect itself. Every module gets the module runtime and
# the link hygiene of mpc_module_link_options. NO_INSTALL leaves out the
# install rules (test modules). The targets made are recorded
# in the global property MPC_PLUGIN_MODULES as <format>:<target> entries
# (installed modules only).
include_guard(GLOBAL)

function(mpc_add_plugin name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_INSTALL" "VST2_OUTPUT" "FORMATS;SOURCES;LIBS")
    if(NOT arg_FORMATS OR NOT arg_SOURCES)
        message(FATAL_ERROR "mpc_add_plugin(${name}): FORMATS and SOURCES are required")
    endif()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "mpc_add_plugin(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(format IN LISTS arg_FORMATS)
        if(format STREQUAL "vst2")
            set(target ${name})
            set(output ${name})
            if(arg_VST2_OUTPUT)
                set(output ${arg_VST2_OUTPUT})
            endif()
            add_library(${target} MODULE "${MPC_VST2_ENTRY}" ${arg_SOURCES})
            target_link_libraries(${target} PRIVATE ${arg_LIBS} mpc_vst2)
            set_target_properties(${target} PROPERTIES
                PREFIX ""
                OUTPUT_NAME ${output}
                LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
            mpc_module_link_options(${target} "${MPC_VST2_EXPORTS}")
            if(NOT arg_NO_INSTALL)
                install(TARGETS ${target} LIBRARY DESTINATION lib/vst COMPONENT vst2)
            endif()
        else()
            message(FATAL_ERROR "mpc_add_plugin(${name}): unknown format '${format}' (known: vst2)")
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
