// The plug-in of the MIDI test modules (LV2 and CLAP).
#include "midi_echo_effect.h"
#include "plugin_factory.h"

const mpc::PluginFactory& mpc::pluginFactory() noexcept {
    static const PluginFactory factory{testsupport::MidiEcho::kDescriptor, &createEffect<testsupport::MidiEcho>};
    return factory;
}
