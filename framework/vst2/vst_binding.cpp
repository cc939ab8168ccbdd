// Creation of an instance, and the parameter callbacks of its record (the
// dispatcher and processReplacing have files of their own).
#include "vst_binding.h"

#include "host_entry.h"
#include "vst_instance.h"

#include <new>

namespace mpc::vst2 {

using namespace vst;

AEffect* openInstance(const PluginFactory& factory, audioMasterCallback host) noexcept {
    if (host != nullptr && host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        auto instance = std::make_unique<Instance>();
        instance->plugin = factory.make();
        const Plugin& plugin = *instance->plugin;
        const PluginDescriptor& d = plugin.descriptor();
        if (d.sendsMidi) instance->midiOut = std::make_unique<MidiOutRecords>();

        AEffect& effect = instance->effect;
        effect.magic = kEffectMagic;
        // Every callback under the plug-in's floating-point environment,
        // except getParameter, which only reads a stored value.
        effect.dispatcher = hostEntry<&dispatch>;
        effect.setParameter = hostEntry<&setParameter>;
        effect.getParameter = &getParameter;
        effect.processReplacing = processReplacingEntry;
        effect.numPrograms = plugin.numPrograms() > 0 ? plugin.numPrograms() : 1;
        effect.numParams = plugin.numParameters();
        effect.numInputs = d.numInputs;
        effect.numOutputs = d.numOutputs;
        effect.flags = effFlagsCanReplacing | effFlagsProgramChunks | (d.isInstrument() ? effFlagsIsSynth : 0);
        effect.initialDelay = d.latency;
        effect.ioRatio = 1.0f;
        effect.uniqueID = d.vst2.uniqueId;
        effect.version = packedVersion(d.version);
        instance->host = host;
        effect.object = instance.get();
        return &instance.release()->effect;
    } catch (...) {
        return nullptr;  // out of memory or a wrong declaration: nothing was kept
    }
}

void setParameter(AEffect* effect, VstInt32 index, float value) noexcept {
    Instance* instance = instanceOf(effect);
    if (instance == nullptr) return;
    try {
        instance->plugin->setNormalized(index, value);
    } catch (...) {
        // the effect's parameterChanged failed; the value is stored
    }
}

float getParameter(AEffect* effect, VstInt32 index) noexcept {
    Instance* instance = instanceOf(effect);
    return instance != nullptr ? instance->plugin->normalizedValue(index) : 0.0f;
}

}  // namespace mpc::vst2
