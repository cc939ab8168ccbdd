# `cmake --install` strips what it installs, as `--strip` would: installed
# modules and programs carry no debug sections. Configure with
# -DMPC_INSTALL_STRIP=OFF to install them as built. An explicit choice at
# install time (--strip, or CMAKE_INSTALL_DO_STRIP as cpack sets it) wins.
# Included before any install() rule, so that this one runs first; it runs
# for every component.
include_guard(GLOBAL)

option(MPC_INSTALL_STRIP "cmake --install strips the installed binaries" ON)
install(CODE "
    if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)
        set(CMAKE_INSTALL_DO_STRIP ${MPC_INSTALL_STRIP})
    endif()
" ALL_COMPONENTS)
