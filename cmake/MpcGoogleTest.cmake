# GoogleTest built from source (Debian package `googletest`) with the
# project's compiler, flags and target architecture, so the same test code
# runs on every target. Provides GTest::gtest, GTest::gtest_main, GTest::gmock
# and GTest::gmock_main; only what a test links is built (EXCLUDE_FROM_ALL).

include_guard(GLOBAL)

set(MPC_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources (Debian: apt-get install googletest)")
if(NOT EXISTS "${MPC_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${MPC_GOOGLETEST_SOURCE_DIR}; "
                        "install the Debian package googletest or set MPC_GOOGLETEST_SOURCE_DIR")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)

# SYSTEM: GoogleTest's headers are included as system headers, so our
# warning flags judge our code only.
add_subdirectory("${MPC_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest"
                 EXCLUDE_FROM_ALL SYSTEM)

foreach(lib gtest gtest_main gmock gmock_main)
    if(TARGET ${lib})
        # Third-party code: its warnings are not ours to fail on, and it is
        # not what the sanitizers are here to check. Built quickly (-O0, no
        # debug info): its speed does not matter, and it is built per preset.
        target_compile_options(${lib} PRIVATE -Wno-error -O0 -g0
                               $<$<BOOL:${MPC_SANITIZE}>:-fno-sanitize=all>)
        if(NOT TARGET GTest::${lib})
            add_library(GTest::${lib} ALIAS ${lib})
        endif()
    endif()
endforeach()
