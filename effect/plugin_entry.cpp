// The plug-in of the QUARN Crush modules.
#include "plugin_factory.h"
#include "quarn_crush.h"

const mpc::PluginFactory& mpc::pluginFactory() noexcept {
    static const PluginFactory factory{quarn::QUARNCrush::kDescriptor, &createEffect<quarn::QUARNCrush>};
    return factory;
}
