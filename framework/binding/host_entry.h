// The one floating-point discipline of every C entry point a host calls.
//
// A binding hands the host `hostEntry<&function>` instead of `&function`: the
// wrapper runs the whole body under the plug-in's environment
// (ScopedFpEnvironment: exceptions masked, round to nearest, subnormals
// flushed) and gives the host its own register back on return. Only entries
// that merely store pointers or copy stored values (LV2 connect_port, VST
// getParameter) are handed over bare, so that they stay as cheap as a store.
#pragma once

#include "fp_environment.h"

namespace mpc {

template <auto Function>
struct HostEntry;

template <typename Result, typename... Args, Result (*Function)(Args...) noexcept>
struct HostEntry<Function> {
    static Result call(Args... args) noexcept {
        const ScopedFpEnvironment environment;
        return Function(args...);
    }
};

// The guarded form of `Function`, with the same signature.
template <auto Function>
inline constexpr auto hostEntry = &HostEntry<Function>::call;

}  // namespace mpc
