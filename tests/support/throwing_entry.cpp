// The plug-in of the throwing test modules.
#include "plugin_factory.h"
#include "throwing_effect.h"

const mpc::PluginFactory& mpc::pluginFactory() noexcept {
    static const PluginFactory factory{testsupport::ThrowingEffect::kDescriptor,
                                       &createEffect<testsupport::ThrowingEffect>};
    return factory;
}
