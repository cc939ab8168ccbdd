# Compiler and linker flags shared by every target of the project.
#
# Included once from the top-level CMakeLists.txt before any target exists, so
# the directory-wide options below reach every library, test and tool.
#
#   MPC_TARGET_ARCH  x86_64 | armhf | arm64, derived from CMAKE_SYSTEM_PROCESSOR
#   MPC_SANITIZE     ;-list of sanitizers (address;undefined, or thread); empty = none

include_guard(GLOBAL)

# --- Target architecture ------------------------------------------------------
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _mpc_processor)
if(_mpc_processor MATCHES "^(x86_64|amd64)$")
    set(MPC_TARGET_ARCH x86_64)
elseif(_mpc_processor MATCHES "^(aarch64|arm64)$")
    set(MPC_TARGET_ARCH arm64)
elseif(_mpc_processor MATCHES "^arm")
    set(MPC_TARGET_ARCH armhf)
else()
    message(FATAL_ERROR "Unsupported target processor '${CMAKE_SYSTEM_PROCESSOR}': "
                        "QUARN Crush builds for x86_64, armhf and arm64")
endif()
message(STATUS "QUARN Crush target architecture: ${MPC_TARGET_ARCH}")

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    message(FATAL_ERROR "QUARN Crush builds with GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
endif()

# --- Everywhere ---------------------------------------------------------------
# Floating-point results must be the same on every target: no contraction into
# FMA behind our back (explicit std::fma only), and never -ffast-math.
add_compile_options(
    -Wall -Wextra -Werror
    -ffp-contract=off
    -fvisibility=hidden
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)

# --- Per architecture (the only place for ISA flags) -------------------------
# Each line states the target's baseline explicitly; none raises it.
if(MPC_TARGET_ARCH STREQUAL "x86_64")
    # SSE2 is part of x86-64 itself; keep float math in SSE registers, never x87.
    add_compile_options(-msse2 -mfpmath=sse)
elseif(MPC_TARGET_ARCH STREQUAL "armhf")
    # Debian armhf: ARMv7-A, VFPv3-D16, hard-float calls. No NEON.
    add_compile_options(-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard)
elseif(MPC_TARGET_ARCH STREQUAL "arm64")
    add_compile_options(-march=armv8-a)
endif()

# --- Sanitizers (native-asan, native-tsan presets) ---------------------------
set(MPC_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined or thread")
if(MPC_SANITIZE)
    list(JOIN MPC_SANITIZE "," _mpc_sanitize_list)
    set(_mpc_sanitize_flags -fsanitize=${_mpc_sanitize_list} -fno-omit-frame-pointer
                            -fno-sanitize-recover=all)
    add_compile_options(${_mpc_sanitize_flags})
    add_link_options(${_mpc_sanitize_flags})
    message(STATUS "QUARN Crush sanitizers: ${_mpc_sanitize_list}")
endif()

# --- Plug-in modules --------------------------------------------------------------
# Link hygiene for a library that is dlopen()ed into foreign hosts: only the
# format's entry point is exported (version script), every symbol must
# resolve at link time, and the C++ runtime is linked in statically, so the
# library needs nothing but libc, libm and libpthread: no GLIBCXX/CXXABI
# version a host may lack, and no clash with the host's or another plug-in's
# C++ runtime.
#   --gc-sections    drops unused runtime code and with it needless libc
#                    references (e.g. std::random_device's arc4random, glibc 2.36)
#   --undefined=__cxa_pure_virtual  the compiler refers to it weakly; take the
#                    runtime's own instead of leaving an import from the host
#   module_runtime.cpp  keeps the runtime's exception globals out of TLS, which
#                    would need __tls_get_addr and so ld-linux, and frees its
#                    exception pool on unload (see the file)
#   glibc_compat.cpp and libpthread.so.0  keep every glibc symbol version at
#                    2.27 or older, so older systems load the module (see the file)
function(mpc_module_link_options target export_map)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/runtime/module_runtime.cpp")
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/runtime/glibc_compat.cpp")
    target_link_options(${target} PRIVATE
        "LINKER:--version-script=${export_map}"
        "LINKER:--no-undefined"
        "LINKER:--exclude-libs,ALL"
        "LINKER:--as-needed"
        "LINKER:--push-state,--no-as-needed,-l:libpthread.so.0,--pop-state"
        "LINKER:--gc-sections"
        "LINKER:--undefined=__cxa_pure_virtual"
        "LINKER:-z,relro,-z,now"
        -static-libstdc++
        -static-libgcc)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${export_map}")
endfunction()

# --- Programs for older systems ------------------------------------------------------
# A program that starts on older glibc as the modules load there (symbol
# versions up to 2.27): the C++ runtime linked in statically, the symbols of
# newer glibc versions bound to their first versions (program_compat.cpp and
# glibc_compat.cpp), and libdl.so.2 and libpthread.so.0 listed as needed for
# the systems that keep those functions there. Sanitizer runtimes need the
# build system's glibc, so sanitized builds link the program plainly.
function(mpc_program_link_options target)
    if(MPC_SANITIZE)
        return()
    endif()
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/runtime/program_compat.cpp"
                                     "${PROJECT_SOURCE_DIR}/cmake/runtime/glibc_compat.cpp")
    target_link_options(${target} PRIVATE
        "LINKER:--push-state,--no-as-needed,-l:libdl.so.2,-l:libpthread.so.0,--pop-state"
        "LINKER:--gc-sections"
        -static-libstdc++
        -static-libgcc)
endfunction()
