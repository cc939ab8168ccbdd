# Debian package of the plug-in. In a configured build tree
#     cpack -G DEB
# makes quarn-crush_<version>_<arch>.deb (amd64, armhf or arm64, from the
# target processor) holding the VST 2.4 module in /usr/lib/vst alone: only
# the module's install component is packaged, so the renderer and its libsndfile
# stay out and the package depends on libc6 only. The least libc6 version is
# the highest GLIBC_x.y symbol version the built module needs, read from it
# when cpack runs.
include_guard(GLOBAL)

# The VST 2.4 module installs as component "vst2", the renderer as "render".
set(MPC_PLUGIN_COMPONENT vst2)
mpc_plugin_module(MPC_PACKAGED_TARGET vst2)
if(NOT MPC_PACKAGED_TARGET)
    message(FATAL_ERROR "Packaging: no VST 2.4 module was added with mpc_add_plugin")
endif()

if(MPC_TARGET_ARCH STREQUAL "x86_64")
    set(MPC_DEB_ARCH amd64)
elseif(MPC_TARGET_ARCH STREQUAL "armhf")
    set(MPC_DEB_ARCH armhf)
elseif(MPC_TARGET_ARCH STREQUAL "arm64")
    set(MPC_DEB_ARCH arm64)
else()
    message(FATAL_ERROR "No Debian architecture for target '${MPC_TARGET_ARCH}'")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarn-crush)
set(CPACK_PACKAGE_VENDOR "QUARN Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "QUARN Audio <packages@quarn-audio.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo bit-crusher VST 2.4 plug-in")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "QUARN Crush reduces bit depth and sample rate, softens the result with"
    "a low-pass tone control and mixes it with the dry signal. It has four"
    "automatable parameters and five factory programs. The plug-in goes into"
    "/usr/lib/vst, where Linux VST 2.4 hosts look for it.")

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${MPC_PLUGIN_COMPONENT};/")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_NAME quarn-crush)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MPC_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_FILE_NAME "quarn-crush_${PROJECT_VERSION}_${MPC_DEB_ARCH}.deb")

# Depends is worked out by cpack, from the module as built.
set(_mpc_depends_script [=[
# Generated from cmake/Packaging.cmake; read by cpack before packaging.
set(_mpc_module "@MPC_PACKAGED_MODULE@")
set(_mpc_readelf "@CMAKE_READELF@")
if(NOT EXISTS "${_mpc_module}")
    message(FATAL_ERROR "${_mpc_module} is missing: build the project before running cpack")
endif()
set(_mpc_names "")
if(_mpc_readelf AND EXISTS "${_mpc_readelf}")
    execute_process(COMMAND "${_mpc_readelf}" -V -W "${_mpc_module}"
                    OUTPUT_VARIABLE _mpc_versions RESULT_VARIABLE _mpc_result ERROR_QUIET)
    if(_mpc_result EQUAL 0)
        string(REGEX MATCHALL "Name: GLIBC_[0-9]+(\\.[0-9]+)*" _mpc_names "${_mpc_versions}")
    endif()
else()
    # No readelf: the version names are strings of the dynamic string table.
    file(STRINGS "${_mpc_module}" _mpc_names REGEX "^GLIBC_[0-9]+(\\.[0-9]+)*$")
endif()
set(_mpc_least "")
foreach(_mpc_name IN LISTS _mpc_names)
    string(REGEX REPLACE "^.*GLIBC_" "" _mpc_version "${_mpc_name}")
    if(NOT _mpc_least OR _mpc_version VERSION_GREATER _mpc_least)
        set(_mpc_least "${_mpc_version}")
    endif()
endforeach()
if(_mpc_least)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${_mpc_least})")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
]=])
set(MPC_PACKAGED_MODULE "$<TARGET_FILE:${MPC_PACKAGED_TARGET}>")
string(CONFIGURE "${_mpc_depends_script}" _mpc_depends_script @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackDepends.cmake")
file(GENERATE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" CONTENT "${_mpc_depends_script}")

# --- quarn-crush-clap ------------------------------------------------------------
# The CLAP module alone, in /usr/lib/clap, as install component "clap". These
# settings take effect once the packages are made per component
# (CPACK_DEB_COMPONENT_INSTALL); the package then depends on libc6 alone, at
# the version the CLAP module needs (read from MPC_CLAP_PACKAGED_MODULE as for
# the VST 2.4 module), and quarn-crush depends on it as on the other formats.
mpc_plugin_module(MPC_CLAP_PACKAGED_TARGET clap)
if(MPC_CLAP_PACKAGED_TARGET)
    set(MPC_CLAP_COMPONENT clap)
    set(MPC_CLAP_PACKAGED_MODULE "$<TARGET_FILE:${MPC_CLAP_PACKAGED_TARGET}>")
    set(CPACK_DEBIAN_CLAP_PACKAGE_NAME quarn-crush-clap)
    set(CPACK_DEBIAN_CLAP_FILE_NAME "quarn-crush-clap_${PROJECT_VERSION}_${MPC_DEB_ARCH}.deb")
    set(CPACK_DEBIAN_CLAP_PACKAGE_SECTION sound)
    set(CPACK_COMPONENT_CLAP_DISPLAY_NAME "QUARN Crush (CLAP)")
    string(JOIN "\n" CPACK_COMPONENT_CLAP_DESCRIPTION
        "stereo bit-crusher CLAP plug-in"
        "QUARN Crush as a CLAP plug-in, with sample-accurate automation. It goes"
        "into /usr/lib/clap, where Linux CLAP hosts look for it.")
endif()

include(CPack)
