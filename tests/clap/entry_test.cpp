// Entry, factory, descriptor, lifecycle and ports of the CLAP modules.
#include "clap_binding.h"
#include "clap_fixture.h"
#include "in_process.h"
#include "recording_effect.h"

#include <cstring>
#include <dlfcn.h>
#include <set>

namespace clap_tests {
namespace {

using testsupport::RecordingEffect;

// Walks the array up to its null terminator and copies each string, so two lists compare by
// content and order instead of by pointer. A null array gives an empty list, and the copies stay
// valid after the module is closed.
std::vector<std::string> featuresOf(const clap::clap_plugin_descriptor_t& d) {
    std::vector<std::string> out;
    for (const char* const* f = d.features; f != nullptr && *f != nullptr; ++f) out.push_back(*f);
    return out;
}

TEST(ClapEntry, DescriptorComesFromTheCoreDescriptor) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    const clap::clap_plugin_descriptor_t* d = plugin.descriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_STREQ(d->id, "quarn.crush");
    EXPECT_STREQ(d->name, "QUARN Crush");
    EXPECT_STREQ(d->vendor, "QUARN Audio");
    EXPECT_STREQ(d->version, "1.0.0");
    EXPECT_STREQ(d->description, quarn::QUARNCrush::kDescriptor.description);
    // EXPECT_STREQ tells null from an empty string, so the links must be present and empty.
    for (const char* text : {d->url, d->manual_url, d->support_url}) EXPECT_STREQ(text, "");
    EXPECT_EQ(featuresOf(*d), (std::vector<std::string>{"audio-effect", "distortion", "stereo"}));
    EXPECT_EQ(plugin.factory()->get_plugin_count(plugin.factory()), 1u);
    // Both routes have to hand out the same record, so the pointers are compared. With one
    // plug-in, index 1 is the first past the end.
    EXPECT_EQ(plugin.factory()->get_plugin_descriptor(plugin.factory(), 0), d);
    EXPECT_EQ(plugin.factory()->get_plugin_descriptor(plugin.factory(), 1), nullptr);
}

TEST(ClapEntry, AnswersOnlyTheFactoriesItHas) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    const clap::clap_plugin_entry_t* entry = plugin.entry();
    EXPECT_NE(entry->get_factory(clap::kPresetDiscoveryFactoryId), nullptr);
    // Ids have to match as whole strings, case included: a missing version suffix, another version
    // or capital letters all get null.
    for (const char* id : {"clap.plugin-factory/2", "", "CLAP.PLUGIN-FACTORY", "clap.preset-discovery-factory",
                           "clap.preset-discovery-factory/1", "clap.preset-discovery-factory.draft/2"}) {
        EXPECT_EQ(entry->get_factory(id), nullptr) << id;
    }
    EXPECT_EQ(entry->get_factory(nullptr), nullptr);
    const clap::clap_plugin_factory_t* factory = plugin.factory();
    // A comparison over only the length of the real id would take quarn.crush2, and a prefix test
    // the other way round would take quarn or the empty string.
    for (const char* id : {"quarn.crush2", "quarn", "", "QUARN.CRUSH"}) {
        EXPECT_EQ(factory->create_plugin(factory, plugin.hostRecord(), id), nullptr) << id;
    }
    EXPECT_EQ(factory->create_plugin(factory, plugin.hostRecord(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, "quarn.crush"), nullptr);
}

TEST(ClapEntry, RefusesHostsOfAnIncompatibleVersion) {
    const struct {
        clap::clap_version_t version;
        bool accepted;
    } cases[] = {{{0, 9, 9}, false}, {{0, 0, 0}, false}, {{1, 0, 0}, true}, {{1, 99, 0}, true}, {{2, 0, 0}, true}};
    for (const auto& c : cases) {
        host::ClapPlugin plugin;
        plugin.setHostVersion(c.version);
        EXPECT_EQ(plugin.open(pathFromEnv("CRUSH_CLAP")), c.accepted) << c.version.major << "." << c.version.minor;
    }
}

// Two hosts in one process share the binary: init and deinit are counted,
// so closing one leaves the other working.
TEST(ClapEntry, InitAndDeinitAreCounted) {
    host::ClapPlugin first, second;
    ASSERT_TRUE(openClap(first));
    ASSERT_TRUE(openClap(second));
    EXPECT_EQ(first.entry(), second.entry());
    const clap::clap_plugin_entry_t* entry = first.entry();
    // The extra init is paired with a deinit, so the count is back to what the two hosts made it
    // before the first one closes; the second host's own init then keeps the module alive for the
    // render.
    EXPECT_TRUE(entry->init("again"));  // repeated init is tolerated
    entry->deinit();
    first.close();
    const Stereo input = testsupport::noiseBlock(512, 3);
    EXPECT_EQ(renderClap(second, input).frames(), input.frames());
}

// Walks one instance through inactive, active, processing and back. A refused call must leave the
// state as it was, because the next accepted step starts from there.
TEST(ClapLifecycle, CallsInTheWrongStateAreRefused) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    std::vector<std::vector<float>> out(2);
    const auto input = channelsOf(testsupport::noiseBlock(64, 5));

    EXPECT_EQ(plugin.process(input, out), clap::kProcessError) << "process before activate";
    EXPECT_FALSE(plugin.startProcessing()) << "start before activate";
    plugin.reset();  // inactive: ignored
    plugin.stopProcessing();
    plugin.deactivate();
    // A rate of zero, a negative rate and a maximum block of zero frames are each refused and
    // leave the plug-in inactive.
    EXPECT_FALSE(plugin.activate(0.0, 1, 512));
    EXPECT_FALSE(plugin.activate(-44100.0, 1, 512));
    EXPECT_FALSE(plugin.activate(kRate, 1, 0));

    ASSERT_TRUE(plugin.activate(kRate, 1, 512));
    EXPECT_FALSE(plugin.activate(kRate, 1, 512)) << "activate twice";
    EXPECT_EQ(plugin.process(input, out), clap::kProcessError) << "process before start_processing";
    ASSERT_TRUE(plugin.startProcessing());
    EXPECT_EQ(plugin.process(input, out), clap::kProcessContinue);
    plugin.stopProcessing();
    EXPECT_EQ(plugin.process(input, out), clap::kProcessError) << "process after stop_processing";

    plugin.deactivate();
    EXPECT_EQ(plugin.process(input, out), clap::kProcessError) << "process after deactivate";
    // Rate and block limits differ from the first activation, so the plug-in has to take new
    // settings; the 64 input frames lie between 32 and 2048.
    ASSERT_TRUE(plugin.activate(44100.0, 32, 2048)) << "activate again after deactivate";
    ASSERT_TRUE(plugin.startProcessing());
    EXPECT_EQ(plugin.process(input, out), clap::kProcessContinue);
    plugin.close();  // destroy while processing
    EXPECT_FALSE(plugin.isOpen());
}

// After a reset the crusher starts from a clean state: the same input gives
// the first block's output again.
TEST(ClapLifecycle, ResetClearsTheSignalState) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin));
    const auto input = channelsOf(testsupport::noiseBlock(300, 9));
    std::vector<std::vector<float>> first(2), second(2), afterReset(2);
    plugin.process(input, first);
    plugin.process(input, second);
    plugin.reset();
    plugin.process(input, afterReset);
    // The second block must differ from the first, which proves that the crusher carries state
    // from block to block; without that, the equal bits after the reset would show nothing.
    EXPECT_FALSE(testsupport::sameBits(first[0], second[0]));
    EXPECT_TRUE(testsupport::sameBits(first[0], afterReset[0]));
    EXPECT_TRUE(testsupport::sameBits(first[1], afterReset[1]));
}

using RecordingModule = InProcessModule<RecordingEffect>;

TEST(ClapLifecycle, ActivatePreparesOnTheCallingThreadBeforeAnyProcess) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.openEntry(RecordingModule::entry())) << plugin.error();
    // The module runs inside the test process, so the effect object can be inspected directly.
    // lastCreated gives the newest instance and has to be called after openEntry, which makes it.
    RecordingEffect& effect = *testsupport::lastCreated<RecordingEffect>();
    EXPECT_TRUE(effect.log.empty()) << "nothing runs before activate";
    ASSERT_TRUE(plugin.activate(96000.0, 16, 333));
    // The whole log is compared, so order and number of calls count: prepare with the rate and the
    // largest block, 333 and not the minimum of 16, then one reset.
    EXPECT_EQ(effect.log, (std::vector<std::string>{"prepare 96000 333", "reset"}));
    ASSERT_TRUE(plugin.startProcessing());
    std::vector<std::vector<float>> out(2);
    plugin.process(channelsOf(testsupport::noiseBlock(200, 1)), out);
    // Without events the block is not cut: 200 frames arrive as one block of 200, not filled up to
    // 333.
    ASSERT_EQ(effect.blocks.size(), 1u);
    EXPECT_EQ(effect.blocks[0].numSamples, 200);
    EXPECT_EQ(effect.blocks[0].sampleRate, 96000.0);
    // close has to undo the one init that openEntry made; effect refers to a destroyed object from
    // then on.
    EXPECT_EQ(RecordingModule::module().initCount(), 1);
    plugin.close();
    EXPECT_EQ(RecordingModule::module().initCount(), 0);
}

TEST(ClapPorts, OneStereoMainPortEachWayAndNoNotePortsForTheCrusher) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    const auto* ports = plugin.extension<clap::clap_plugin_audio_ports_t>(clap::kExtAudioPorts);
    ASSERT_NE(ports, nullptr);
    for (const bool isInput : {true, false}) {
        ASSERT_EQ(ports->count(plugin.plugin(), isInput), 1u);
        clap::clap_audio_port_info_t info;
        ASSERT_TRUE(ports->get(plugin.plugin(), 0, isInput, &info));
        EXPECT_EQ(info.id, 0u);
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_EQ(info.flags, clap::kAudioPortIsMain);
        EXPECT_STREQ(info.port_type, clap::kPortStereo);
        // The pair is the id of the port in the other direction, here 0 both ways, which tells the
        // host it may use one buffer for input and output.
        EXPECT_EQ(info.in_place_pair, 0u);
        EXPECT_STREQ(info.name, isInput ? "Input" : "Output");
        EXPECT_FALSE(ports->get(plugin.plugin(), 1, isInput, &info));
        EXPECT_FALSE(ports->get(plugin.plugin(), 0, isInput, nullptr));
    }
    EXPECT_EQ(plugin.extension(clap::kExtNotePorts), nullptr);
    EXPECT_EQ(plugin.extension(clap::kExtTail), nullptr);
    EXPECT_EQ(plugin.extension("clap.unknown"), nullptr);
    EXPECT_EQ(plugin.extension(nullptr), nullptr);
    const auto* latency = plugin.extension<clap::clap_plugin_latency_t>(clap::kExtLatency);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->get(plugin.plugin()), 0u);
    EXPECT_NE(plugin.extension(clap::kExtParams), nullptr);
    EXPECT_NE(plugin.extension(clap::kExtState), nullptr);
}

// The entry record is found by name; the framework's symbols are not
// (check_clap_elf.sh checks the whole dynamic symbol table).
TEST(ClapModule, ExportsClapEntryAsData) {
    // RTLD_NOW resolves the functions at load time, so an unresolved one fails here and not at its
    // first call; RTLD_LOCAL keeps the module's symbols out of lookups by other libraries.
    void* library = dlopen(pathFromEnv("CRUSH_CLAP").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "clap_entry"), nullptr);
    for (const char* hidden : {"VSTPluginMain", "_ZN3mpc6Plugin9saveStateEv", "_ZN3mpc13pluginFactoryEv"}) {
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
    }
    dlclose(library);
}

}  // namespace
}  // namespace clap_tests
