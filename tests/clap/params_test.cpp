// The params extension against the VST 2.4 module: ids, ranges, values and
// the texts a host shows and parses.
#include "clap_fixture.h"

#include <cmath>

namespace clap_tests {
namespace {

TEST(ClapParams, InfoCarriesStableIdsAndPlainRanges) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    ASSERT_EQ(plugin.paramCount(), static_cast<std::uint32_t>(kNumParams));
    const struct {
        const char* name;
        double min, max, def;
    } expected[] = {{"Bits", 1, 16, 8}, {"Downsample", 1, 64, 2}, {"Tone", 0, 100, 80}, {"Mix", 0, 100, 100}};
    for (int i = 0; i < kNumParams; ++i) {
        clap::clap_param_info_t info;
        // The fill pattern exposes fields the plug-in forgets to write: module would not be empty
        // and cookie would not be null.
        std::memset(&info, 0x5A, sizeof info);
        ASSERT_TRUE(plugin.paramInfo(static_cast<std::uint32_t>(i), info));
        EXPECT_EQ(info.id, idOf(i));
        EXPECT_NE(info.id, clap::kInvalidId);
        EXPECT_STREQ(info.name, expected[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_EQ(info.flags, clap::kParamIsAutomatable) << "continuous, automatable";
        EXPECT_EQ(info.min_value, expected[i].min);
        EXPECT_EQ(info.max_value, expected[i].max);
        EXPECT_EQ(info.default_value, expected[i].def);
        // -1 lies outside all four ranges, so a call that reports success without writing is
        // caught.
        double value = -1.0;
        ASSERT_TRUE(plugin.paramValue(info.id, value));
        EXPECT_EQ(value, expected[i].def) << "a fresh instance holds the default";
    }
    clap::clap_param_info_t info;
    // The first index past the end, then the largest one, which a conversion to a signed int would
    // turn into -1.
    EXPECT_FALSE(plugin.paramInfo(kNumParams, info));
    EXPECT_FALSE(plugin.paramInfo(0xFFFFFFFFu, info));
    double value;
    EXPECT_FALSE(plugin.paramValue(clap::kInvalidId, value));
    // The number after a valid id belongs to no parameter: ids are looked up, not counted on from
    // the first.
    EXPECT_FALSE(plugin.paramValue(idOf(0) + 1, value));
}

// Arbitrary plain values, in and out of range, on each parameter.
const float kValues[] = {1.0f, 16.0f, 8.5f, 3.14159f, 0.0f, -7.0f, 100.0f, 250.0f, 33.3f, 12.25f, 63.99f, 1e-6f};

TEST(ClapParams, ValueToTextMatchesTheVstDisplay) {
    host::LoadedPlugin vst;
    host::ClapPlugin plugin;
    ASSERT_TRUE(openVst(vst));
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    for (int i = 0; i < kNumParams; ++i) {
        for (const float v : kValues) {
            // The VST side stores the value normalized, the CLAP side formats the plain value
            // directly. Values such as 250 for a range of 1 to 16 therefore check that both limit
            // and round alike.
            vst.setParameter(i, normalizedOf(i, v));
            std::string text;
            ASSERT_TRUE(plugin.valueToText(idOf(i), v, text));
            EXPECT_EQ(text, vst.paramDisplay(i).text) << "parameter " << i << " value " << v;
        }
    }
    std::string text;
    EXPECT_FALSE(plugin.valueToText(clap::kInvalidId, 1.0, text));
    EXPECT_FALSE(plugin.valueToText(idOf(0), std::nan(""), text));
    // A small buffer gets a terminated prefix.
    const auto* params = plugin.extension<clap::clap_plugin_params_t>(clap::kExtParams);
    // No byte is zero beforehand, so a missing terminator shows. A size of 0 has no room even for
    // the terminator and is refused.
    char small[4] = {'x', 'x', 'x', 'x'};
    ASSERT_TRUE(params->value_to_text(plugin.plugin(), idOf(2), 33.3, small, sizeof small));
    EXPECT_STREQ(small, "33");
    EXPECT_FALSE(params->value_to_text(plugin.plugin(), idOf(2), 33.3, small, 0));
}

// text_to_value followed by setting the value stores what VST 2.4 text entry
// stores: the state chunks agree byte for byte.
TEST(ClapParams, TextToValueParsesAsVstTextEntry) {
    // No results are listed: the VST 2.4 module decides for each text. The list mixes plain
    // numbers, trailing characters, a leading blank, other notations, values out of range and
    // texts that are no finite number.
    const char* texts[] = {"8.5", "33.3", "1", "16", "7.25x", " 12", "1e1", "-5", "1000", "0x10", "abc", "", "nan", "inf"};
    for (int i = 0; i < kNumParams; ++i) {
        for (const char* text : texts) {
            // Fresh instances for every pair keep an earlier text from leaking into the chunks:
            // after a refusal both must still hold the defaults.
            host::LoadedPlugin vst;
            host::ClapPlugin plugin;
            ASSERT_TRUE(openVst(vst));
            ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
            std::string copy = text;
            const bool vstAccepted = vst.dispatch(vst::effString2Parameter, i, 0, copy.data()) == 1;
            double value = 0.0;
            const bool clapAccepted = plugin.textToValue(idOf(i), text, value);
            EXPECT_EQ(clapAccepted, vstAccepted) << "parameter " << i << " text \"" << text << "\"";
            if (clapAccepted) {
                host::EventQueue events;
                events.push(host::EventQueue::paramValue(0, idOf(i), value));
                plugin.flush(events);
            }
            std::vector<std::uint8_t> chunk;
            ASSERT_TRUE(plugin.saveState(chunk));
            EXPECT_EQ(chunk, vst.getChunk()) << "parameter " << i << " text \"" << text << "\"";
        }
    }
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    double value;
    EXPECT_FALSE(plugin.textToValue(clap::kInvalidId, "1", value));
    EXPECT_FALSE(plugin.textToValue(idOf(0), nullptr, value));
}

// flush applies value events outside processing: get_value reads back the
// stored plain value; events the crusher cannot take change nothing.
TEST(ClapParams, FlushAppliesValueEventsAndIgnoresTheRest) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("CRUSH_CLAP"))) << plugin.error();
    host::EventQueue events;
    events.push(host::EventQueue::paramValue(0, idOf(0), 12.0));
    events.push(host::EventQueue::paramValue(900, idOf(1), 5.5));  // times do not matter here
    events.push(host::EventQueue::paramValue(0, idOf(3), 500.0));  // limited to the range
    // The remaining events must all be ignored. Those with a valid id aim at parameter 2, so its
    // default of 80 at the end covers them at once; one of the later ones, if accepted, would
    // leave 10.
    events.push(host::EventQueue::paramValue(0, idOf(2), std::nan("")));
    events.push(host::EventQueue::paramValue(0, clap::kInvalidId, 3.0));
    auto otherSpace = host::EventQueue::paramValue(0, idOf(2), 10.0);
    // Event types have their meaning only within a space, and 0 is the core one, so type numbers
    // from space 7 say nothing about parameters.
    otherSpace.header.space_id = 7;
    events.push(otherSpace);
    auto truncated = host::EventQueue::paramValue(0, idOf(2), 10.0);
    // A size of only the header means the value fields do not belong to the event and must not be
    // read.
    truncated.header.size = sizeof(clap::clap_event_header_t);
    events.push(truncated);
    auto modulation = host::EventQueue::paramValue(0, idOf(2), 10.0);
    // Modulation is an offset on top of the value and must not change the stored one.
    modulation.header.type = clap::kEventParamMod;
    events.push(modulation);
    plugin.flush(events);

    const double expected[] = {12.0, 5.5, 80.0, 100.0};
    for (int i = 0; i < kNumParams; ++i) {
        double value = 0.0;
        ASSERT_TRUE(plugin.paramValue(idOf(i), value));
        const mpc::ParamInfo& info = model().parameterInfo(i);
        // Values are kept normalized, so 5.5 may come back slightly rounded; sending the expected
        // value through the same conversion allows an exact comparison.
        EXPECT_EQ(value, info.toPlain(info.toNormalized(static_cast<float>(expected[i])))) << "parameter " << i;
    }
    EXPECT_TRUE(plugin.output().events().empty()) << "flush emits nothing of its own";
}

}  // namespace
}  // namespace clap_tests
