// The module of ThrowingEffect.
#include "plugin_factory.h"
#include "throwing_effects.h"

// Returns a factory for ThrowingEffect, built on the first call and reused afterwards.
const mpc::PluginFactory& mpc::pluginFactory() noexcept {
    static const PluginFactory factory{oldglibc::kThrowingDescriptor, &createEffect<oldglibc::ThrowingEffect>};
    return factory;
}
