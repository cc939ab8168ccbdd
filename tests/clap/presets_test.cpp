// The factory programs as CLAP presets: listed through the preset-discovery
// factory as a host's indexer lists them, and loaded through preset_load
// with the bits VST 2.4's program change gives, the host told of it when it
// listens. Refused loads change nothing.
#include "clap_fixture.h"
#include "preset_indexer.h"
#include "test_effects.h"

#include <string>
#include <vector>

namespace clap_tests {
namespace {

using host::IndexedPreset;
using host::PresetIndexer;
using testsupport::ParamZoo;
using testsupport::ProgramEffect;

// Copies the null-terminated list into strings, so that expectFactoryPreset can compare it with
// the features an indexed preset carries; a null list counts as empty.
std::vector<std::string> featuresOf(const clap::clap_plugin_descriptor_t& d) {
    std::vector<std::string> out;
    for (const char* const* f = d.features; f != nullptr && *f != nullptr; ++f) out.push_back(*f);
    return out;
}

// What every preset of a module must carry, the names and keys apart.
void expectFactoryPreset(const IndexedPreset& preset, const clap::clap_plugin_descriptor_t& plugin) {
    using Id = std::pair<std::string, std::string>;
    // The key is what later picks the program in loadPreset; all presets of a module share one
    // location, so only the key tells them apart.
    EXPECT_TRUE(preset.hasLoadKey);
    EXPECT_EQ(preset.pluginIds, (std::vector<Id>{{"clap", plugin.id}}));
    EXPECT_TRUE(preset.flagsSet);
    EXPECT_EQ(preset.flags, clap::kPresetIsFactoryContent);
    EXPECT_EQ(preset.creators, (std::vector<std::string>{plugin.vendor}));
    EXPECT_EQ(preset.features, featuresOf(plugin));
}

TEST(ClapPresetDiscovery, ListsEveryProgramUnderBothFactoryIds) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    host::LoadedPlugin vst;
    ASSERT_TRUE(openVst(vst));
    const clap::clap_plugin_entry_t* entry = plugin.entry();
    // One factory answers to both ids, so the pointers must be equal. The loop still indexes under
    // each id, as a host would that knows only one of them.
    EXPECT_EQ(entry->get_factory(clap::kPresetDiscoveryFactoryId),
              entry->get_factory(clap::kPresetDiscoveryFactoryIdCompat));
    for (const char* factoryId : {clap::kPresetDiscoveryFactoryId, clap::kPresetDiscoveryFactoryIdCompat}) {
        SCOPED_TRACE(factoryId);
        PresetIndexer indexer;
        ASSERT_TRUE(indexer.index(entry, factoryId)) << indexer.error();
        ASSERT_EQ(indexer.providers().size(), 1u);
        const clap::clap_preset_discovery_provider_descriptor_t& provider = *indexer.providers()[0];
        EXPECT_EQ(provider.clap_version.major, 1u);
        EXPECT_STREQ(provider.id, "quarn.crush.factory-presets");
        EXPECT_STREQ(provider.name, "QUARN Crush factory presets");
        EXPECT_STREQ(provider.vendor, "QUARN Audio");

        ASSERT_EQ(indexer.locations().size(), 1u);
        const host::DeclaredLocation& location = indexer.locations()[0];
        EXPECT_EQ(location.flags, clap::kPresetIsFactoryContent);
        EXPECT_EQ(location.name, "QUARN Crush");
        EXPECT_EQ(location.kind, clap::kPresetLocationPlugin);
        // Presets inside the plug-in have no path, so the location is null; hasLocation tells that
        // from an empty string.
        EXPECT_FALSE(location.hasLocation);

        // The VST 2.4 module's programs, in its order; the number is the key hosts store.
        const std::vector<IndexedPreset>& presets = indexer.presets();
        ASSERT_EQ(presets.size(), 5u);
        for (std::size_t k = 0; k < presets.size(); ++k) {
            const auto program = static_cast<vst::VstInt32>(k);
            EXPECT_EQ(presets[k].name, vst.programNameIndexed(program).text);
            // The key is the program number in decimal, so program 3 has the key "3".
            EXPECT_EQ(presets[k].loadKey, std::to_string(k));
            expectFactoryPreset(presets[k], *plugin.descriptor());
        }
        EXPECT_EQ(indexer.beginPresetCalls(), 5);
        EXPECT_EQ(indexer.misplacedCalls(), 0);
        EXPECT_TRUE(indexer.errors().empty());
    }
}

// The slots of the factory and the provider, called as careless hosts call them.
TEST(ClapPresetDiscovery, ProviderAnswersOnlyWhatItDeclared) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    const auto* factory = static_cast<const clap::clap_preset_discovery_factory_t*>(
        plugin.entry()->get_factory(clap::kPresetDiscoveryFactoryId));
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->count(factory), 1u);
    EXPECT_EQ(factory->get_descriptor(factory, 1), nullptr);
    const char* id = factory->get_descriptor(factory, 0)->id;

    PresetIndexer indexer;
    // The cast gives the list a single element type. Streaming a null char pointer is undefined,
    // so the message replaces it with a word.
    for (const char* wrong : {"quarn.crush", "quarn.crush.factory-presets2", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(factory->create(factory, indexer.record(), wrong), nullptr) << (wrong ? wrong : "null");
    }
    EXPECT_EQ(factory->create(factory, nullptr, id), nullptr);
    PresetIndexer oldIndexer;
    oldIndexer.setVersion({0, 9, 0});
    EXPECT_EQ(factory->create(factory, oldIndexer.record(), id), nullptr);

    // create only builds the object. Declarations wait for init, so the indexer must not be called
    // before the host holds the provider.
    const clap::clap_preset_discovery_provider_t* provider = factory->create(factory, indexer.record(), id);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->desc, factory->get_descriptor(factory, 0));
    EXPECT_TRUE(indexer.locations().empty()) << "no indexer call inside create";
    EXPECT_EQ(provider->get_extension(provider, "clap.anything"), nullptr);

    // A host that cached the declarations asks without init.
    ASSERT_TRUE(indexer.readMetadata(provider, clap::kPresetLocationPlugin, nullptr));
    EXPECT_EQ(indexer.presets().size(), 5u);

    // Kind and location must both match what was declared. The cases are a file kind with and
    // without a path, the right kind with a location where null was declared, and a kind outside
    // the two named ones.
    const struct {
        std::uint32_t kind;
        const char* location;
    } undeclared[] = {{clap::kPresetLocationFile, nullptr},
                      {clap::kPresetLocationFile, "/usr/share/presets"},
                      {clap::kPresetLocationPlugin, "quarn.crush"},
                      {2, nullptr}};
    for (const auto& c : undeclared) {
        // Clearing drops the presets listed before, so a count of 0 means that the refused request
        // announced nothing.
        indexer.clear();
        EXPECT_FALSE(indexer.readMetadata(provider, c.kind, c.location)) << c.kind;
        EXPECT_EQ(indexer.beginPresetCalls(), 0) << c.kind;
    }
    EXPECT_FALSE(provider->get_metadata(provider, clap::kPresetLocationPlugin, nullptr, nullptr));
    // Every preset starts with begin_preset, so a receiver without it is refused before a null
    // pointer could be called.
    clap::clap_preset_discovery_metadata_receiver_t broken = *indexer.receiver();
    broken.begin_preset = nullptr;
    EXPECT_FALSE(provider->get_metadata(provider, clap::kPresetLocationPlugin, nullptr, &broken));

    // A receiver with only the slots a preset needs.
    clap::clap_preset_discovery_metadata_receiver_t sparse = *indexer.receiver();
    // Only begin_preset and add_plugin_id stay set. Each of the other slots has to be checked for
    // null before it is called.
    sparse.on_error = nullptr;
    sparse.set_soundpack_id = nullptr;
    sparse.set_flags = nullptr;
    sparse.add_creator = nullptr;
    sparse.set_description = nullptr;
    sparse.set_timestamps = nullptr;
    sparse.add_feature = nullptr;
    sparse.add_extra_info = nullptr;
    indexer.clear();
    EXPECT_TRUE(provider->get_metadata(provider, clap::kPresetLocationPlugin, nullptr, &sparse));

    // begin_preset answering false stops the listing at once.
    indexer.clear();
    indexer.setStopAfter(2);
    EXPECT_TRUE(indexer.readMetadata(provider, clap::kPresetLocationPlugin, nullptr));
    // The third call gets false: three calls, two presets kept. A stop asked for by the host is
    // not an error, so the request still returns true.
    EXPECT_EQ(indexer.beginPresetCalls(), 3);
    EXPECT_EQ(indexer.presets().size(), 2u);
    EXPECT_EQ(indexer.misplacedCalls(), 0);
    provider->destroy(provider);

    // An indexer that refuses the location fails the provider's init.
    PresetIndexer refusing;
    // create succeeds because it makes no indexer call; the refusal appears in init. The provider
    // still has to be destroyed by its caller after a failed init.
    refusing.setRefuseLocations(true);
    provider = factory->create(factory, refusing.record(), id);
    ASSERT_NE(provider, nullptr);
    EXPECT_FALSE(refusing.initProvider(provider));
    provider->destroy(provider);
}

// Any effect on the framework gets its programs listed, names in full; one
// without programs declares no location and offers no preset load.
TEST(ClapPresetDiscovery, ComesFromTheCorePrograms) {
    host::ClapPlugin programs;
    ASSERT_TRUE(programs.openEntry(InProcessModule<ProgramEffect>::entry())) << programs.error();
    PresetIndexer indexer;
    ASSERT_TRUE(indexer.index(programs.entry())) << indexer.error();
    ASSERT_EQ(indexer.locations().size(), 1u);
    EXPECT_EQ(indexer.locations()[0].name, ProgramEffect::kDescriptor.name);
    const std::vector<std::string> names = {"Full", ProgramEffect::kLongProgramName, "Short", "Gaps"};
    ASSERT_EQ(indexer.presets().size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(indexer.presets()[k].name, names[k]);
        EXPECT_EQ(indexer.presets()[k].loadKey, std::to_string(k));
        expectFactoryPreset(indexer.presets()[k], *programs.descriptor());
    }
    EXPECT_NE(programs.extension(clap::kExtPresetLoad), nullptr);

    host::ClapPlugin none;
    ASSERT_TRUE(none.openEntry(InProcessModule<ParamZoo>::entry())) << none.error();
    // The same indexer is used again, so index has to drop the results of the first module. The
    // provider is still there and its init succeeds; it just has nothing to declare.
    ASSERT_TRUE(indexer.index(none.entry())) << indexer.error();
    EXPECT_EQ(indexer.providers().size(), 1u);
    EXPECT_TRUE(indexer.locations().empty());
    EXPECT_TRUE(indexer.presets().empty());
    EXPECT_EQ(none.extension(clap::kExtPresetLoad), nullptr);
    EXPECT_EQ(none.extension(clap::kExtPresetLoadCompat), nullptr);
}

// --- Loading ----------------------------------------------------------------------------

// Settings away from every program, so that loading one changes them all.
constexpr Plain kStart = {5.0f, 7.5f, 30.0f, 80.0f};

// Uses EXPECT because ASSERT cannot return from a function with a result. If indexing fails, the
// keys found so far are returned and the caller's check of the size ends the test.
std::vector<std::string> indexedKeys(const clap::clap_plugin_entry_t* entry) {
    PresetIndexer indexer;
    EXPECT_TRUE(indexer.index(entry)) << indexer.error();
    std::vector<std::string> keys;
    for (const IndexedPreset& preset : indexer.presets()) keys.push_back(preset.loadKey);
    return keys;
}

// Loading preset k between two stretches of audio gives the bits of
// effSetProgram(k) at the same point: the program's values and a clean
// signal state from the next block on.
TEST(ClapPresetLoad, EachPresetRendersTheVstProgramBits) {
    // Two different seeds: the first stretch builds up signal state under the start values, the
    // second shows what the load did to values and state.
    const Stereo before = testsupport::noiseBlock(3000, 61);
    const Stereo after = testsupport::noiseBlock(5000, 67);
    host::ClapPlugin lister;
    ASSERT_TRUE(lister.open(pathFromEnv("CRUSH_CLAP"))) << lister.error();
    const std::vector<std::string> keys = indexedKeys(lister.entry());
    ASSERT_EQ(keys.size(), 5u);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(keys[k]);
        // Both modules are new for each preset, so every load starts from kStart and no earlier
        // preset can influence the bits.
        host::LoadedPlugin vst;
        ASSERT_TRUE(openVst(vst));
        setVst(vst, kStart);
        const Stereo vstBefore = renderVst(vst, before);
        vst.dispatch(vst::effSetProgram, 0, static_cast<vst::VstIntPtr>(k));
        const Stereo expected = renderVst(vst, after);

        host::ClapPlugin plugin;
        ASSERT_TRUE(openClap(plugin));
        setClap(plugin, kStart);
        // The two formats must agree before the load; otherwise a difference afterwards could not
        // be put down to it.
        EXPECT_TRUE(renderClap(plugin, before) == vstBefore);
        ASSERT_TRUE(plugin.loadPreset(clap::kPresetLocationPlugin, nullptr, keys[k].c_str()));
        for (int i = 0; i < kNumParams; ++i) {
            double value = 0.0;
            ASSERT_TRUE(plugin.paramValue(idOf(i), value));
            // VST 2.4 parameters are normalized and CLAP values plain, so the VST value is
            // converted before the exact comparison.
            EXPECT_EQ(value, model().parameterInfo(i).toPlain(vst.getParameter(i))) << "parameter " << i;
        }
        EXPECT_TRUE(renderClap(plugin, after) == expected);

        // The same values without the reset give other bits: the check above sees the reset.
        host::ClapPlugin unreset;
        ASSERT_TRUE(openClap(unreset));
        setClap(unreset, kStart);
        renderClap(unreset, before);
        // The values come from the VST module after its program change, so the missing reset is
        // the only difference to the preset load.
        Plain values{};
        for (int i = 0; i < kNumParams; ++i) {
            values[static_cast<std::size_t>(i)] = model().parameterInfo(i).toPlain(vst.getParameter(i));
        }
        setClap(unreset, values);
        EXPECT_FALSE(renderClap(unreset, after) == expected);
    }
}

// Builds the record expected after a successful load. The fields not set here keep their defaults,
// which stand for a null location.
host::PresetLoadCall loadedCall(const char* key) {
    host::PresetLoadCall call;
    call.kind = clap::kPresetLocationPlugin;
    call.hasKey = true;
    call.key = key;
    return call;
}

// A failed size check leaves only this function, which keeps the loop from reading past the
// shorter list. osError is checked against 0, and message is not compared.
void expectCalls(const std::vector<host::PresetLoadCall>& got, const std::vector<host::PresetLoadCall>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].hasLocation, want[i].hasLocation);
        EXPECT_EQ(got[i].location, want[i].location);
        EXPECT_EQ(got[i].hasKey, want[i].hasKey);
        EXPECT_EQ(got[i].key, want[i].key);
        EXPECT_EQ(got[i].osError, 0);
    }
}

// loaded() and a rescan of the values reach the host exactly when it has
// the extension for them, under either of its ids.
TEST(ClapPresetLoad, TellsTheHostThroughTheExtensionsItHas) {
    // The flags are, in order, preset load, params and preset load under its draft id. The load
    // itself must succeed for every one of these hosts; only the notifications differ.
    const struct {
        const char* label;
        host::HostOffers offers;
    } hosts[] = {
        {"neither", {false, false, false}},
        {"preset load only", {true, false, false}},
        {"params only", {false, true, false}},
        {"both", {true, true, false}},
        {"both, preset load under its draft id", {true, true, true}},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.label);
        host::ClapPlugin plugin;
        // Set before openClap, so that the offers are in place whenever the plug-in asks the host
        // for extensions.
        plugin.setOffers(h.offers);
        ASSERT_TRUE(openClap(plugin));
        const void* load = plugin.extension(clap::kExtPresetLoad);
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(plugin.extension(clap::kExtPresetLoadCompat), load);
        ASSERT_TRUE(plugin.loadPreset(clap::kPresetLocationPlugin, nullptr, "3"));
        std::vector<host::PresetLoadCall> loaded;
        if (h.offers.presetLoad) loaded.push_back(loadedCall("3"));
        expectCalls(plugin.presetsLoaded(), loaded);
        // A load causes exactly one rescan, with the values flag alone. Both branches name the
        // vector type because a conditional needs one common type.
        EXPECT_EQ(plugin.paramRescans(),
                  h.offers.params ? std::vector<std::uint32_t>{clap::kParamRescanValues} : std::vector<std::uint32_t>{});
        EXPECT_TRUE(plugin.presetErrors().empty());
    }
}

// Keys the provider never gave, other location kinds and locations: false,
// the same values and state, no reset, nothing but on_error for the host.
TEST(ClapPresetLoad, RefusedLoadsChangeNothing) {
    // The valid keys are 0 to 4 in plain decimal, so 5 is the first past the end. A lenient parser
    // would read +1, 01, 1x and a 1 with a blank before or after it as 1. 4294967299 is 2^32 + 3
    // and would become the valid key 3 if cut to 32 bits. The last four cases have a valid key and
    // fail on kind or location.
    const struct {
        std::uint32_t kind;
        const char* location;
        const char* key;
    } cases[] = {
        {clap::kPresetLocationPlugin, nullptr, nullptr},
        {clap::kPresetLocationPlugin, nullptr, ""},
        {clap::kPresetLocationPlugin, nullptr, "5"},
        {clap::kPresetLocationPlugin, nullptr, "-1"},
        {clap::kPresetLocationPlugin, nullptr, "+1"},
        {clap::kPresetLocationPlugin, nullptr, "01"},
        {clap::kPresetLocationPlugin, nullptr, " 1"},
        {clap::kPresetLocationPlugin, nullptr, "1 "},
        {clap::kPresetLocationPlugin, nullptr, "1x"},
        {clap::kPresetLocationPlugin, nullptr, "Broken Radio"},
        {clap::kPresetLocationPlugin, nullptr, "4294967299"},
        {clap::kPresetLocationPlugin, nullptr, "99999999999999999999999"},
        {clap::kPresetLocationPlugin, "quarn.crush", "0"},
        {clap::kPresetLocationFile, "/usr/share/quarn/broken-radio.preset", "0"},
        {clap::kPresetLocationFile, nullptr, "0"},
        {2, nullptr, "0"},
    };
    const Stereo first = testsupport::noiseBlock(2000, 71);
    const Stereo second = testsupport::noiseBlock(2000, 73);
    // This instance never sees a load. Its second stretch is the answer for every case: equal bits
    // need unchanged values and signal state that was not cleared in between.
    host::ClapPlugin reference;
    ASSERT_TRUE(openClap(reference));
    setClap(reference, kStart);
    renderClap(reference, first);
    const Stereo expected = renderClap(reference, second);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.location ? c.location : "(no location)") + " / " + (c.key ? c.key : "(null)"));
        host::ClapPlugin plugin;
        // The host offers both extensions, so a wrong loaded call or rescan would be recorded and
        // not go unnoticed.
        plugin.setOffers({true, true, false});
        ASSERT_TRUE(openClap(plugin));
        setClap(plugin, kStart);
        renderClap(plugin, first);
        std::vector<std::uint8_t> stateBefore, stateAfter;
        ASSERT_TRUE(plugin.saveState(stateBefore));
        EXPECT_FALSE(plugin.loadPreset(c.kind, c.location, c.key));
        ASSERT_TRUE(plugin.saveState(stateAfter));
        EXPECT_EQ(stateAfter, stateBefore);
        EXPECT_TRUE(renderClap(plugin, second) == expected);
        EXPECT_TRUE(plugin.presetsLoaded().empty());
        EXPECT_TRUE(plugin.paramRescans().empty());
        // One error for each refused load, repeating the request. hasKey keeps a null key apart
        // from an empty one, since both are recorded as an empty text.
        ASSERT_EQ(plugin.presetErrors().size(), 1u);
        const host::PresetLoadCall& error = plugin.presetErrors()[0];
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.hasLocation, c.location != nullptr);
        EXPECT_EQ(error.hasKey, c.key != nullptr);
        EXPECT_EQ(error.key, c.key != nullptr ? c.key : "");
        EXPECT_FALSE(error.message.empty());
    }

    // Without the host extension there is nobody to report to, so the refusal has to show in the
    // result alone. A null plug-in is refused even with a valid key.
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin));
    const auto* load = plugin.extension<clap::clap_plugin_preset_load_t>(clap::kExtPresetLoad);
    ASSERT_NE(load, nullptr);
    EXPECT_FALSE(load->from_location(nullptr, clap::kPresetLocationPlugin, nullptr, "0"));
    EXPECT_FALSE(plugin.loadPreset(clap::kPresetLocationPlugin, nullptr, "7")) << "a host without preset load";
}

// A program with gaps and out-of-range values loads as VST 2.4 selects it.
TEST(ClapPresetLoad, ProgramsWithGapsLoadAsTheCoreSelectsThem) {
    testsupport::InProcess<ProgramEffect> vst;
    const ProgramEffect& selected = vst.effect();  // before the CLAP instance is made
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.openEntry(InProcessModule<ProgramEffect>::entry())) << plugin.error();
    // lastCreated gives the newest ProgramEffect, which after openEntry is the CLAP one; the check
    // below catches a mix-up that would compare an effect with itself.
    const ProgramEffect& loaded = *testsupport::lastCreated<ProgramEffect>();
    ASSERT_NE(&loaded, &selected);
    // Both instances go through the same programs in the same order, so a parameter that a program
    // leaves out starts from the same value on both sides.
    for (const std::int32_t program : {ProgramEffect::kGaps, ProgramEffect::kClamped, ProgramEffect::kShort}) {
        SCOPED_TRACE(program);
        vst.dispatch(vst::effSetProgram, 0, program);
        ASSERT_TRUE(plugin.loadPreset(clap::kPresetLocationPlugin, nullptr, std::to_string(program).c_str()));
        for (std::int32_t i = 0; i < ProgramEffect::kCount; ++i) {
            double value = 0.0;
            ASSERT_TRUE(plugin.paramValue(loaded.parameterNumericId(i), value));
            EXPECT_EQ(value, selected.parameterPlainValue(i)) << "parameter " << i;
        }
    }
}

}  // namespace
}  // namespace clap_tests
