// The plug-in of the MIDI test module.
#include "midi_echo_effect.h"
#include "plugin_factory.h"

const mpc::PluginFactory& mpc::pluginFactory() noexcept {
    static const PluginFactory factory{clap_tests::MidiEcho::kDescriptor, &createEffect<clap_tests::MidiEcho>};
    return factory;
}
