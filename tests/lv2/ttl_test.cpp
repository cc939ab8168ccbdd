// The Turtle writer on the framework's test effects, where the crusher's
// committed files do not reach: an instrument with latency, three outputs and
// every parameter kind, and programs that are clamped, short or have gaps.
#include "in_process.h"
#include "lv2_binding.h"
#include "lv2_host.h"
#include "test_effects.h"
#include "ttl_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::ParamZoo;
using testsupport::ProgramEffect;

// Checks the text that the Turtle writer makes, by searching it for fragments rather than by
// parsing it as Turtle. The port checks first cut one port out of the text with portOf, so that a
// match in another port cannot satisfy them. The preset test reads symbols and values back with
// parsePresets and applies them to a new effect, which must end up equal to one that selected the
// program. Another test runs a block through the binding, to show that it uses the port numbers
// the description gives.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The port description whose lv2:symbol is `symbol`, up to the next port.
std::string portOf(const std::string& ttl, const std::string& symbol) {
    // Both quotes are part of the search, so asking for out_1 cannot find a longer symbol that
    // starts the same way.
    const std::size_t at = ttl.find("lv2:symbol \"" + symbol + "\"");
    if (at == std::string::npos) return std::string();
    // Takes the nearest opening bracket before the symbol, so lv2:symbol has to be written ahead
    // of any nested bracket in its port, such as a scale point's.
    const std::size_t begin = ttl.rfind('[', at);
    // A port ends at a bracket on its own line, indented by four spaces. The brackets of scale
    // points stand within a line and do not end it.
    std::size_t end = ttl.find("\n    ]", at);
    return ttl.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(Lv2Ttl, InstrumentPortsFollowTheLayoutWithEveryParameterKind) {
    const ParamZoo zoo;
    const std::string ttl = mpc::lv2::pluginTtl(zoo);

    EXPECT_TRUE(has(ttl, "<urn:tests:zoo>\n    a lv2:InstrumentPlugin , lv2:Plugin ;")) << ttl;
    // The minor number is 2 * (100 * 1 + 2) = 204 and the micro number 2 * 34 = 68.
    EXPECT_TRUE(has(ttl, "lv2:minorVersion 204 ;\n    lv2:microVersion 68 ;")) << "1.2.34, a release";
    EXPECT_TRUE(has(ttl, "lv2:requiredFeature urid:map ;")) << "an instrument takes MIDI";
    EXPECT_TRUE(has(ttl, "pg:mainInput <urn:tests:zoo#in> ;"));
    EXPECT_FALSE(has(ttl, "pg:mainOutput")) << "three outputs are no stereo pair";

    // Inputs 0..1, outputs 2..4, controls 5..14, MIDI input 15, latency 16; no MIDI output.
    const std::pair<const char*, int> indices[] = {{"in_r", 1}, {"out_1", 2}, {"out_3", 4}, {"level", 5},
                                                   {"fixed", 14}, {"midi_in", 15}, {"latency", 16}};
    // The " ;" after the number matters: without it, index 1 would also be found in 14, 15 or 16.
    for (const auto& [symbol, index] : indices) {
        EXPECT_TRUE(has(portOf(ttl, symbol), "lv2:index " + std::to_string(index) + " ;")) << symbol << "\n" << ttl;
    }
    // portOf returns an empty string for a symbol that is not in the text, so empty means there is
    // no such port.
    EXPECT_TRUE(portOf(ttl, "midi_out").empty());
    // An empty port text would pass this too, but the loop above has already required out_1 to
    // exist with index 2.
    EXPECT_FALSE(has(portOf(ttl, "out_1"), "pg:group"));

    struct Row {
        const char* symbol;
        std::vector<std::string> parts;
    };
    // Each row lists fragments its port must contain, in any order. The numbers carry their
    // decimals and the closing " ;", so a value that only starts the same does not match.
    const Row rows[] = {
        {"level", {"lv2:minimum -1.0 ;", "lv2:maximum 1.0 ;", "units:render \"%.2f dB\""}},
        {"curve", {"lv2:default 25.0 ;", "units:symbol \"%\"", "units:render \"%.2f %%\""}},
        {"cutoff", {"lv2:minimum 20.0 ;", "lv2:maximum 20000.0 ;", "pprops:logarithmic"}},
        {"voices", {"lv2:portProperty lv2:integer", "lv2:default 4.0 ;"}},
        {"offset", {"lv2:minimum -2.5 ;", "lv2:maximum 3.7 ;"}},
        {"enabled", {"lv2:portProperty lv2:toggled", "lv2:maximum 1.0 ;"}},
        {"shape", {"lv2:integer , lv2:enumeration", "[ rdfs:label \"Saw\" ; rdf:value 2.0 ]"}},
        {"onechoice", {"lv2:maximum 0.0 ;", "[ rdfs:label \"Only\" ; rdf:value 0.0 ]"}},
        {"reversed", {"lv2:minimum 0.0 ;", "lv2:maximum 10.0 ;", "lv2:default 10.0 ;", "pprops:notAutomatic"}},
        {"fixed", {"lv2:minimum 5.0 ;", "lv2:maximum 5.0 ;"}},
        {"latency", {"a lv2:OutputPort , lv2:ControlPort", "lv2:reportsLatency", "lv2:designation lv2:latency"}},
    };
    for (const Row& row : rows) {
        const std::string port = portOf(ttl, row.symbol);
        for (const std::string& part : row.parts) EXPECT_TRUE(has(port, part)) << row.symbol << ": " << part << "\n" << port;
    }
    EXPECT_EQ(mpc::lv2::presetsTtl(zoo), "") << "no programs, no presets";
}

// Every port has a comment: the declared description, or one made of the
// name and range for parameters without one. Metadata the descriptor does
// not have is left out.
TEST(Lv2Ttl, EveryPortHasACommentAndMissingMetadataIsLeftOut) {
    const ParamZoo zoo;
    const std::string ttl = mpc::lv2::pluginTtl(zoo);
    const std::pair<const char*, const char*> comments[] = {
        {"in_r", "Right channel of the stereo input"},
        {"out_3", "Audio output 3 of 3"},
        {"level", "Level, -1.00 to 1.00 dB"},
        {"voices", "Voices, 1 to 16"},
        {"enabled", "Enabled, on or off"},
        {"shape", "Shape: Sine, Square or Saw"},
        {"onechoice", "One Choice: Only"},
        {"midi_in", "MIDI messages to the plug-in"},
        {"latency", "The plug-in's latency, in frames"},
    };
    for (const auto& [symbol, comment] : comments) {
        EXPECT_TRUE(has(portOf(ttl, symbol), std::string("rdfs:comment \"") + comment + "\"")) << symbol << "\n"
                                                                                               << portOf(ttl, symbol);
    }
    std::size_t ports = 0, commented = 0;
    // Counts lv2:index once per port. The ++at moves past the match just found, or the same one
    // would be found again. The text examined starts at the index, so a comment counts only if it
    // is written after it.
    for (std::size_t at = 0; (at = ttl.find("lv2:index ", at)) != std::string::npos; ++at) {
        ++ports;
        const std::size_t end = ttl.find("\n    ]", at);
        if (ttl.substr(at, end - at).find("rdfs:comment ") != std::string::npos) ++commented;
    }
    // Two inputs, three outputs, ten controls, MIDI input and latency make 17. The fixed number
    // also keeps the next check from passing with no ports at all.
    EXPECT_EQ(ports, 17u);
    EXPECT_EQ(commented, ports);
    for (const char* absent : {"doap:license", "doap:shortdesc", "doap:homepage", "foaf:mbox"}) {
        EXPECT_FALSE(has(ttl, absent)) << absent;
    }
    EXPECT_TRUE(has(ttl, "doap:maintainer [ foaf:name \"Framework Tests\" ] ."));
}

// Released versions (major 1 and up) read as releases by the LV2 rule: an
// even, non-zero minor version and an even micro version; later versions
// map to later pairs.
TEST(Lv2Ttl, VersionsMapToReleasePairsInOrder) {
    // Has to stay in ascending order, with known in step, because each entry is also compared with
    // the one before it.
    const mpc::PluginVersion versions[] = {{0, 1, 0}, {0, 9, 99}, {1, 0, 0}, {1, 0, 1}, {1, 0, 99},
                                           {1, 1, 0}, {1, 9, 99}, {2, 0, 0}, {10, 99, 0}, {11, 0, 0}};
    const std::pair<int, int> known[] = {{2, 0}, {18, 198}, {200, 0}, {200, 2}, {200, 198},
                                         {202, 0}, {218, 198}, {400, 0}, {2198, 0}, {2200, 0}};
    for (std::size_t k = 0; k < std::size(versions); ++k) {
        const mpc::PluginVersion& v = versions[k];
        SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.micro));
        const mpc::lv2::Lv2Version lv2 = mpc::lv2::lv2Version(v);
        EXPECT_EQ(std::make_pair(lv2.minor, lv2.micro), known[k]);
        EXPECT_NE(lv2.minor, 0);
        EXPECT_EQ(lv2.minor % 2, 0);
        EXPECT_EQ(lv2.micro % 2, 0);
        if (k > 0) {
            const mpc::lv2::Lv2Version before = mpc::lv2::lv2Version(versions[k - 1]);
            // Pairs compare by minor first, then micro: 1.0.99 gives (200, 198), which is still
            // below (202, 0) for 1.1.0.
            EXPECT_LT(std::make_pair(before.minor, before.micro), std::make_pair(lv2.minor, lv2.micro));
        }
    }
}

TEST(Lv2Ttl, TheBindingReportsTheLatencyAndTakesMidiOnTheLayoutsPorts) {
    // Declared before the host plug-in and so destroyed after it, since the host works from this
    // binding's descriptor.
    mpc::lv2::Binding binding(testsupport::factoryOf<ParamZoo>());
    host::Lv2Plugin lv2;
    ASSERT_TRUE(lv2.openDescriptor(binding.descriptor(), 48000.0)) << lv2.error();
    host::AtomSequence midi(1024);
    // The type numbers come from the host's own map, the same one the plug-in is given, so both
    // sides agree on them.
    midi.clear(lv2.map(LV2_ATOM__Sequence));
    // A note-on for key 60 with velocity 100, placed at frame 2 of the 8-frame block below.
    const std::uint8_t note[3] = {0x90, 60, 100};
    midi.append(2, lv2.map("http://lv2plug.in/ns/ext/midi#MidiEvent"), note, 3);
    // Starts at a value no latency can have, so a port that is never written shows up.
    float latency = -1.0f;
    lv2.connect(15, midi.data());
    lv2.connect(16, &latency);
    lv2.activate();
    lv2.run(8);
    EXPECT_EQ(latency, 7.0f);
    ParamZoo& zoo = *testsupport::lastCreated<ParamZoo>();
    // The size checks are assertions that stop the test, because the lines after them index into
    // these lists.
    ASSERT_EQ(zoo.blocks.size(), 1u);
    ASSERT_EQ(zoo.blocks[0].midi.size(), 1u);
    EXPECT_EQ(zoo.blocks[0].midi[0].offset, 2);
    EXPECT_EQ(zoo.blocks[0].midi[0].data[1], 60);
    EXPECT_EQ(zoo.blocks[0].numOutputs, 3);
}

// The (symbol, value) pairs of each preset in presets.ttl, by label.
std::vector<std::pair<std::string, std::vector<std::pair<std::string, float>>>> parsePresets(const std::string& ttl) {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, float>>>> presets;
    std::size_t at = 0;
    while ((at = ttl.find("rdfs:label \"", at)) != std::string::npos) {
        // Skips the 12 characters of the search text, up to the label itself.
        at += 12;
        const std::size_t close = ttl.find('"', at);
        presets.push_back({ttl.substr(at, close - at), {}});
        // The next label bounds this preset's values. For the last preset it is npos, the largest
        // size_t, so all remaining symbols belong to it.
        const std::size_t next = ttl.find("rdfs:label \"", close);
        std::size_t pos = close;
        while ((pos = ttl.find("lv2:symbol \"", pos)) != std::string::npos && pos < next) {
            pos += 12;
            const std::size_t end = ttl.find('"', pos);
            const std::string symbol = ttl.substr(pos, end - pos);
            const std::size_t value = ttl.find("pset:value ", end) + 11;
            // strtof stops at the first character that is not part of the number, so the value
            // needs no end position.
            presets.back().second.emplace_back(symbol, std::strtof(ttl.c_str() + value, nullptr));
            pos = value;
        }
    }
    return presets;
}

TEST(Lv2Ttl, PresetValuesSetWhatSelectingTheProgramSets) {
    const ProgramEffect effect;
    const auto presets = parsePresets(mpc::lv2::presetsTtl(effect));
    ASSERT_EQ(presets.size(), static_cast<std::size_t>(effect.numPrograms()));
    for (std::int32_t p = 0; p < effect.numPrograms(); ++p) {
        SCOPED_TRACE(effect.programName(p));
        EXPECT_EQ(presets[static_cast<std::size_t>(p)].first, effect.programName(p));
        // Both effects are new for each program, so nothing carries over, and a parameter the
        // preset omits keeps its initial value in written.
        ProgramEffect selected;
        selected.setProgram(p);
        ProgramEffect written;
        for (const auto& [symbol, value] : presets[static_cast<std::size_t>(p)].second) {
            const std::int32_t index = written.findParameter(symbol);
            ASSERT_GE(index, 0) << symbol;
            // Tests the number as read from the text, before it is set, so that any limiting by
            // the setter could not hide a value outside the range.
            EXPECT_GE(value, written.parameterInfo(index).minValue) << symbol << " is written within the range";
            EXPECT_LE(value, written.parameterInfo(index).maxValue) << symbol;
            written.setParameterPlain(index, value);
        }
        for (std::int32_t i = 0; i < effect.numParameters(); ++i) {
            // An exact comparison: the decimal text must hold enough digits to give back the same
            // float.
            EXPECT_EQ(selected.normalizedValue(i), written.normalizedValue(i)) << effect.parameterInfo(i).id;
        }
    }
    // The gaps are left out, not written as NaN.
    EXPECT_EQ(presets[ProgramEffect::kGaps].second.size(), 2u);
    // Only the one value the short program supplies is written; parameters past its end get no
    // entry.
    EXPECT_EQ(presets[ProgramEffect::kShort].second.size(), 1u);
}

}  // namespace
