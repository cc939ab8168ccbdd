// Creation, the lifecycle slots and the extension table (each extension
// has a file of its own).
#include "clap_binding.h"
#include "clap_instance.h"
#include "fp_bits.h"
#include "host_entry.h"

#include <cstring>
#include <limits>

namespace mpc::clapbind {
namespace {

using namespace clap;

bool pluginInit(const clap_plugin_t* p) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr) return false;
    // Activation tests this flag, so a host that skips init gets false from activate and, with
    // active still false, from start_processing too.
    instance->initialized = true;
    return true;
}

// The record is a member of the Instance, so this also frees the memory behind p, which must not
// be used afterwards. A null p or null plugin_data makes it a delete of null, which does nothing.
void pluginDestroy(const clap_plugin_t* p) noexcept { delete instanceOf(p); }

bool pluginActivate(const clap_plugin_t* p, double sampleRate, std::uint32_t minFrames,
                    std::uint32_t maxFrames) noexcept {
    (void)minFrames;
    Instance* instance = instanceOf(p);
    // A second activate without a deactivate in between is refused, so the rate and block size set
    // below do not change under an instance that may be processing.
    if (instance == nullptr || !instance->initialized || instance->active.load()) return false;
    // Zero and negative rates fail the second test, infinities and NaN the first. A maximum of 0
    // frames is refused, while 1 is accepted.
    if (!isFinite(sampleRate) || !(sampleRate > 0.0) || maxFrames < 1) return false;
    constexpr std::uint32_t kLargest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    Plugin& plugin = *instance->plugin;
    plugin.setSampleRate(sampleRate);
    // The core counts frames in int32: a host maximum of 3000000000 is cut to 2147483647 here,
    // where a plain cast would turn it negative.
    plugin.setBlockSize(static_cast<std::int32_t>(maxFrames < kLargest ? maxFrames : kLargest));
    // An exception must not leave a noexcept slot. On failure active stays false, so processing
    // cannot start and the host may call activate again, which sets rate and size anew.
    try {
        plugin.resume();  // prepares here, on the main thread: the effect may allocate
    } catch (...) {
        return false;
    }
    // Set last, once resume has returned, because start_processing and reset take this flag as
    // proof that the effect is prepared.
    instance->active.store(true);
    return true;
}

void pluginDeactivate(const clap_plugin_t* p) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr) return;
    // Cleared before active, so that processing is not left true on an inactive instance. The
    // process slot relies on this order: it tests processing alone.
    instance->processing.store(false);
    instance->active.store(false);
}

bool pluginStartProcessing(const clap_plugin_t* p) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr || !instance->active.load()) return false;
    instance->processing.store(true);
    return true;
}

void pluginStopProcessing(const clap_plugin_t* p) noexcept {
    Instance* instance = instanceOf(p);
    if (instance != nullptr) instance->processing.store(false);
}

void pluginReset(const clap_plugin_t* p) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr || !instance->active.load()) return;
    try {
        instance->plugin->resetSignalState();  // prepared at activate
    } catch (...) {
        // the effect's reset failed; the next block starts from what is left
    }
}

void pluginOnMainThread(const clap_plugin_t*) noexcept {}

// The records returned are constants shared by all instances; their slots find their own instance
// through the plugin pointer the host passes. Null tells the host that the extension is not
// supported, so tail, note ports, presets and remote controls are offered only when the plug-in
// has something to put in them.
const void* pluginGetExtension(const clap_plugin_t* p, const char* id) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr || id == nullptr) return nullptr;
    const PluginDescriptor& d = instance->plugin->descriptor();
    if (std::strcmp(id, kExtAudioPorts) == 0) return &kAudioPorts;
    if (std::strcmp(id, kExtParams) == 0) return &kParamsExtension;
    if (std::strcmp(id, kExtState) == 0) return &kStateExtension;
    if (std::strcmp(id, kExtLatency) == 0) return &kLatency;
    if (std::strcmp(id, kExtTail) == 0) return d.tailSamples > 0 ? &kTail : nullptr;
    if (std::strcmp(id, kExtNotePorts) == 0) return d.usesMidi() ? &kNotePorts : nullptr;
    // The final and the compatibility id lead to the same record, so a host that knows just one of
    // them still finds the extension.
    if (std::strcmp(id, kExtPresetLoad) == 0 || std::strcmp(id, kExtPresetLoadCompat) == 0) {
        return instance->plugin->numPrograms() > 0 ? &kPresetLoadExtension : nullptr;
    }
    if (std::strcmp(id, kExtRemoteControls) == 0 || std::strcmp(id, kExtRemoteControlsCompat) == 0) {
        return instance->plugin->numParameters() > 0 ? &kRemoteControlsExtension : nullptr;
    }
    return nullptr;
}

}  // namespace

const clap_plugin_t* createInstance(const PluginFactory& factory, const clap_plugin_descriptor_t* descriptor,
                                    const clap_host_t* host) noexcept {
    if (host == nullptr || !versionIsCompatible(host->clap_version)) return nullptr;
    const PluginDescriptor& d = factory.descriptor;
    // The process code keeps its channel pointers in stack arrays of kMaxChannels entries. A
    // layout of 33 channels would write past them, so it is refused before anything is allocated.
    if (d.numInputs < 0 || d.numInputs > kMaxChannels || d.numOutputs < 0 || d.numOutputs > kMaxChannels) {
        return nullptr;
    }
    try {
        // The unique_ptr owns the half-built instance: if make or a later allocation throws, it
        // releases all that was created so far.
        auto instance = std::make_unique<Instance>();
        instance->plugin = factory.make();
        if (instance->plugin->descriptor().takesMidi()) {
            instance->pendingMidi = std::make_unique<PendingMidi[]>(kMaxMidiEvents);
        }
        // Whether this array exists also steers processing: with it, parameter events are held and
        // handed to the effect with their frames; without it, the block is cut at each event.
        if (instance->plugin->descriptor().takesParameterChanges) {
            instance->parameterChanges = std::make_unique<ParameterChange[]>(kMaxParameterChanges);
        }
        instance->host = host;
        clap_plugin_t& record = instance->record;
        record.desc = descriptor;
        // The way back from the host's record to the instance, read by instanceOf in the slots.
        // The instance stays at this heap address until destroy, so the pointer remains valid.
        record.plugin_data = instance.get();
        // Every slot, and every slot of the extensions, under the plug-in's
        // floating-point environment.
        record.init = hostEntry<&pluginInit>;
        record.destroy = hostEntry<&pluginDestroy>;
        record.activate = hostEntry<&pluginActivate>;
        record.deactivate = hostEntry<&pluginDeactivate>;
        record.start_processing = hostEntry<&pluginStartProcessing>;
        record.stop_processing = hostEntry<&pluginStopProcessing>;
        record.reset = hostEntry<&pluginReset>;
        record.process = kPluginProcess;
        record.get_extension = hostEntry<&pluginGetExtension>;
        record.on_main_thread = hostEntry<&pluginOnMainThread>;
        // Ownership passes to the host here, and pluginDestroy takes it back. Nothing after
        // release can throw, so the instance cannot be lost on the way out.
        return &instance.release()->record;
    } catch (...) {
        return nullptr;  // out of memory or a wrong declaration: nothing was kept
    }
}

}  // namespace mpc::clapbind
