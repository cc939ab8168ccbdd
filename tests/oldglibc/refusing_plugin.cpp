// The module of RefusingEffect.
#include "plugin_factory.h"
#include "refusing_effect.h"

// Returns one static factory that pairs RefusingEffect with the descriptor from its header.
const mpc::PluginFactory& mpc::pluginFactory() noexcept {
    static const PluginFactory factory{oldglibc::kRefusingDescriptor, &createEffect<oldglibc::RefusingEffect>};
    return factory;
}
