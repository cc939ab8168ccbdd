// The plug-in of the MIDI test module.
#include "midi_echo.h"
#include "plugin_factory.h"

const mpc::PluginFactory& mpc::pluginFactory() noexcept {
    static const PluginFactory factory{lv2test::MidiEcho::kDescriptor, &createEffect<lv2test::MidiEcho>};
    return factory;
}
