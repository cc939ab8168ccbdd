// How a binding finds the plug-in of its module: the descriptor, available
// without an instance, next to the function that makes one.
#pragma once

#include "descriptor.h"

#include <memory>

namespace mpc {

class Plugin;

struct PluginFactory {
    const PluginDescriptor& descriptor;
    // [main-thread] A new instance. Throws when memory runs out or the
    // effect's declarations are wrong (DeclarationError).
    std::unique_ptr<Plugin> (*create)();

    // [main-thread] What every binding calls: create(), where a missing
    // function or a null instance fails as a throw does, so that the host
    // gets no instance (plugin.cpp).
    std::unique_ptr<Plugin> make() const;
};

// The plug-in of this module; defined once per module, by the effect.
const PluginFactory& pluginFactory() noexcept;

// A factory entry for effect class E, whose descriptor is E::kDescriptor.
template <class E>
std::unique_ptr<Plugin> createEffect() {
    return std::make_unique<E>();
}

}  // namespace mpc
