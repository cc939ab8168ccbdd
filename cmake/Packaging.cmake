# Debian packages of the plug-in, split by format. In a configured build tree
#     cpack -G DEB
# makes, for the target's architecture (amd64, armhf or arm64):
#     quarn-crush-vst_<v>_<arch>.deb   the VST 2.4 module in /usr/lib/vst
#     quarn-crush-lv2_<v>_<arch>.deb   the LV2 bundle in /usr/lib/lv2/quarn-crush.lv2
#     quarn-crush-clap_<v>_<arch>.deb  the CLAP module in /usr/lib/clap
#     quarn-crush_<v>_<arch>.deb       depends on the three (and holds its README)
#     crush-render_<v>_<arch>.deb      /usr/bin/crush-render and its manual page,
#                                      where the renderer is built (libsndfile found)
# where <v> is the project version with a Debian revision. Each format
# package depends on libc6 alone: the least version is the highest GLIBC_x.y
# symbol version its module needs, read from the built module when cpack
# runs. crush-render's Depends comes from dpkg-shlibdeps on the built
# program, with the libsndfile that has Opus and the VST 2.4 package it
# renders with by default. Every package carries /usr/share/doc/<package>/
# copyright and changelog.Debian.gz (packaging/); binaries are stripped. quarn-crush was once the package of the VST 2.4
# module itself; the format packages take its files over (Replaces, Breaks)
# and the revision puts this quarn-crush above that one, so installations of
# it upgrade to the split.
include_guard(GLOBAL)

# Install components: the VST 2.4 module "vst2", the LV2 bundle "lv2", the
# CLAP module "clap", the package that gathers them "meta", the renderer "render".
set(MPC_PLUGIN_COMPONENT vst2)
mpc_plugin_module(MPC_PACKAGED_TARGET vst2)
mpc_plugin_module(MPC_PACKAGED_LV2_TARGET lv2)
mpc_plugin_module(MPC_PACKAGED_CLAP_TARGET clap)
if(NOT MPC_PACKAGED_TARGET OR NOT MPC_PACKAGED_LV2_TARGET OR NOT MPC_PACKAGED_CLAP_TARGET)
    message(FATAL_ERROR "Packaging: the VST 2.4, LV2 and CLAP modules must be added with mpc_add_plugin")
endif()

# Debian revision of the packages: 1 was the single package of the VST 2.4 module.
set(MPC_DEB_REVISION 2)
set(MPC_DEB_VERSION "${PROJECT_VERSION}-${MPC_DEB_REVISION}")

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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo bit-crusher plug-in (VST 2.4, LV2 and CLAP)")
set(_mpc_about
    "QUARN Crush reduces bit depth and sample rate, softens the result with"
    "a low-pass tone control and mixes it with the dry signal. It has four"
    "automatable parameters and five factory programs.")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION ${_mpc_about})

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vst2 lv2 clap meta)
if(TARGET crush_render)
    list(APPEND CPACK_COMPONENTS_ALL render)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${MPC_DEB_REVISION}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MPC_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

set(CPACK_DEBIAN_VST2_PACKAGE_NAME quarn-crush-vst)
set(CPACK_DEBIAN_LV2_PACKAGE_NAME quarn-crush-lv2)
set(CPACK_DEBIAN_CLAP_PACKAGE_NAME quarn-crush-clap)
set(CPACK_DEBIAN_META_PACKAGE_NAME quarn-crush)
set(CPACK_DEBIAN_RENDER_PACKAGE_NAME crush-render)
foreach(_mpc_component VST2 LV2 CLAP META RENDER)
    set(CPACK_DEBIAN_${_mpc_component}_FILE_NAME
        "${CPACK_DEBIAN_${_mpc_component}_PACKAGE_NAME}_${MPC_DEB_VERSION}_${MPC_DEB_ARCH}.deb")
endforeach()
foreach(_mpc_component VST2 LV2 CLAP)
    set(CPACK_DEBIAN_${_mpc_component}_PACKAGE_REPLACES "quarn-crush (<< ${MPC_DEB_VERSION})")
    set(CPACK_DEBIAN_${_mpc_component}_PACKAGE_BREAKS "quarn-crush (<< ${MPC_DEB_VERSION})")
endforeach()
set(CPACK_DEBIAN_META_PACKAGE_DEPENDS
    "quarn-crush-vst (= ${MPC_DEB_VERSION}), quarn-crush-lv2 (= ${MPC_DEB_VERSION}), quarn-crush-clap (= ${MPC_DEB_VERSION})")

string(JOIN "\n" CPACK_DEBIAN_VST2_DESCRIPTION
    "stereo bit-crusher plug-in (VST 2.4)" ${_mpc_about}
    "This package holds the VST 2.4 plug-in, in /usr/lib/vst, where Linux VST 2.4"
    "hosts look for it.")
string(JOIN "\n" CPACK_DEBIAN_LV2_DESCRIPTION
    "stereo bit-crusher plug-in (LV2)" ${_mpc_about}
    "This package holds the LV2 plug-in, the bundle /usr/lib/lv2/quarn-crush.lv2"
    "with its factory programs as LV2 presets.")
string(JOIN "\n" CPACK_DEBIAN_CLAP_DESCRIPTION
    "stereo bit-crusher plug-in (CLAP)" ${_mpc_about}
    "This package holds the CLAP plug-in, with sample-accurate automation, in"
    "/usr/lib/clap, where Linux CLAP hosts look for it.")
string(JOIN "\n" CPACK_DEBIAN_META_DESCRIPTION
    "stereo bit-crusher plug-in (VST 2.4, LV2 and CLAP)" ${_mpc_about}
    "This metapackage installs the plug-in in every format: quarn-crush-vst,"
    "quarn-crush-lv2 and quarn-crush-clap.")
string(JOIN "\n" CPACK_DEBIAN_RENDER_DESCRIPTION
    "render audio files through a VST 2.4 plug-in"
    "crush-render runs audio files through a VST 2.4 plug-in, QUARN Crush by"
    "default, and writes the result: parameters and programs set from the"
    "command line, states and VST 2 preset files saved and loaded, batches of"
    "files rendered in parallel. It reads and writes what libsndfile does"
    "(WAV, AIFF, FLAC, Ogg, CAF and more).")

# The one file of the package that gathers the formats.
set(_mpc_readme "${CMAKE_BINARY_DIR}/packaging/README")
file(WRITE "${_mpc_readme}"
    "QUARN Crush ${PROJECT_VERSION}\n\n"
    "The plug-in is installed by its format packages:\n"
    "  quarn-crush-vst  /usr/lib/vst/crush_plugin.so (VST 2.4)\n"
    "  quarn-crush-lv2  /usr/lib/lv2/quarn-crush.lv2/ (LV2)\n"
    "  quarn-crush-clap /usr/lib/clap/quarn-crush.clap (CLAP)\n")
install(FILES "${_mpc_readme}" DESTINATION share/doc/quarn-crush COMPONENT meta)

# The copyright file and the Debian changelog, compressed as Debian wants it
# (-n: no name or time stamp, so that builds are reproducible), in each package.
set(_mpc_changelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
set(_mpc_changelog_gz "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_mpc_changelog}")
execute_process(COMMAND gzip -9n -c "${_mpc_changelog}"
                OUTPUT_FILE "${_mpc_changelog_gz}" RESULT_VARIABLE _mpc_result)
if(NOT _mpc_result EQUAL 0)
    message(FATAL_ERROR "Packaging: gzip of ${_mpc_changelog} failed")
endif()
foreach(_mpc_component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${_mpc_component}" _mpc_upper)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${_mpc_changelog_gz}"
            DESTINATION "share/doc/${CPACK_DEBIAN_${_mpc_upper}_PACKAGE_NAME}"
            COMPONENT ${_mpc_component})
endforeach()

# Each format package's Depends is worked out by cpack, from its module as built.
set(_mpc_depends_script [=[
# Generated from cmake/Packaging.cmake; read by cpack before packaging.
# Each package's summary is the first line of its own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(_mpc_readelf "@CMAKE_READELF@")
foreach(_mpc_pair "VST2=@MPC_PACKAGED_MODULE@" "LV2=@MPC_PACKAGED_LV2_MODULE@"
                  "CLAP=@MPC_PACKAGED_CLAP_MODULE@")
    string(REGEX REPLACE "=.*" "" _mpc_component "${_mpc_pair}")
    string(REGEX REPLACE "^[^=]*=" "" _mpc_module "${_mpc_pair}")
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
        set(CPACK_DEBIAN_${_mpc_component}_PACKAGE_DEPENDS "libc6 (>= ${_mpc_least})")
    else()
        set(CPACK_DEBIAN_${_mpc_component}_PACKAGE_DEPENDS "libc6")
    endif()
endforeach()

# crush-render: the libraries it links, as dpkg-shlibdeps finds them (it
# wants a debian/control in its working folder), then the libsndfile that
# writes Opus and the VST 2.4 package of this version.
set(_mpc_render "@MPC_PACKAGED_RENDER@")
if(_mpc_render)
    if(NOT EXISTS "${_mpc_render}")
        message(FATAL_ERROR "${_mpc_render} is missing: build the project before running cpack")
    endif()
    string(RANDOM LENGTH 8 _mpc_suffix)
    set(_mpc_shlibdeps "@CMAKE_BINARY_DIR@/packaging/shlibdeps-${_mpc_suffix}")
    file(WRITE "${_mpc_shlibdeps}/debian/control" "")
    execute_process(COMMAND dpkg-shlibdeps -O "-e${_mpc_render}"
                    WORKING_DIRECTORY "${_mpc_shlibdeps}"
                    OUTPUT_VARIABLE _mpc_out ERROR_VARIABLE _mpc_err RESULT_VARIABLE _mpc_result)
    file(REMOVE_RECURSE "${_mpc_shlibdeps}")
    if(NOT _mpc_result EQUAL 0 OR NOT _mpc_out MATCHES "shlibs:Depends=([^\n]*)")
        message(FATAL_ERROR "dpkg-shlibdeps failed on ${_mpc_render}: ${_mpc_err}")
    endif()
    string(REPLACE ", " ";" _mpc_found "${CMAKE_MATCH_1}")
    list(FILTER _mpc_found EXCLUDE REGEX "^libsndfile1( |$)")
    list(APPEND _mpc_found "libsndfile1 (>= 1.0.29)" "quarn-crush-vst (= @MPC_DEB_VERSION@)")
    string(JOIN ", " CPACK_DEBIAN_RENDER_PACKAGE_DEPENDS ${_mpc_found})
endif()
]=])
set(MPC_PACKAGED_MODULE "$<TARGET_FILE:${MPC_PACKAGED_TARGET}>")
set(MPC_PACKAGED_LV2_MODULE "$<TARGET_FILE:${MPC_PACKAGED_LV2_TARGET}>")
set(MPC_PACKAGED_CLAP_MODULE "$<TARGET_FILE:${MPC_PACKAGED_CLAP_TARGET}>")
if(TARGET crush_render)
    set(MPC_PACKAGED_RENDER "$<TARGET_FILE:crush_render>")
else()
    set(MPC_PACKAGED_RENDER "")
endif()
string(CONFIGURE "${_mpc_depends_script}" _mpc_depends_script @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackDepends.cmake")
file(GENERATE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" CONTENT "${_mpc_depends_script}")

include(CPack)
