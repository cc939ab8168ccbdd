// The bundles in real LV2 tools of the build machine: lv2info lists the
// crusher's ports and presets, lv2apply renders exactly what crush-render
// renders through the VST 2.4 module, and sord_validate finds no error
// against the LV2 schemas. The tools see our two bundles and lv2-dev's
// schema bundles only, whatever else the machine has installed, and lilv's
// output is compared as sets, not in its print order.
#include "quarn_crush.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An unset variable reads as an empty string, because building a std::string from null is
// undefined.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Single quotes for sh.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Result {
    // Stays -1 when the shell could not be started, so a check for 0 fails then too.
    int status = -1;
    std::string output;  // stdout and stderr
};

Result runShell(const std::string& command) {
    Result result;
    // The redirection binds to the last command of a pipeline: for "ls ... | wc -l" only the
    // errors of wc end up in the output.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // The output is read to its end before pclose(), or a command that fills the pipe would not be
    // able to finish.
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    // This is a wait status, not the exit code: a command that exits with 1 gives 256 on Linux.
    // Compare it with 0 only.
    result.status = ::pclose(pipe);
    return result;
}

// A file that cannot be opened reads as empty, which waveChunks() turns into an empty list.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The schema bundles of lv2-dev. The folder that holds them holds every
// other LV2 package's bundles too, so only these are taken from it.
const char* const kSchemaBundles[] = {
    "atom.lv2",   "buf-size.lv2",    "core.lv2",        "data-access.lv2", "dynmanifest.lv2",
    "event.lv2",  "instance-access.lv2", "log.lv2",     "midi.lv2",        "morph.lv2",
    "options.lv2", "parameters.lv2", "patch.lv2",       "port-groups.lv2", "port-props.lv2",
    "presets.lv2", "resize-port.lv2", "schemas.lv2",    "state.lv2",       "time.lv2",
    "ui.lv2",     "units.lv2",       "uri-map.lv2",     "urid.lv2",        "worker.lv2",
};

// The fixture names each link after the part behind the last slash, which would be empty for
// "/x/crush.lv2/". A lone "/" is kept.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A private LV2 path: links to our two bundles, and in schemas/ links to
// lv2-dev's schema bundles. The tools see nothing else.
class Lv2Tools : public ::testing::Test {
protected:
    // Runs once for the whole suite; the tests share the folder and the strings built here. A
    // failed assertion leaves the rest of the strings unset.
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lv2-tools-test.XXXXXX").string();
        // mkdtemp() replaces the X's in the string it is given, so the pattern must be writable,
        // and the result points into it until dir takes a copy.
        const char* made = ::mkdtemp(pattern.data());
        ASSERT_NE(made, nullptr);
        dir = made;
        for (const char* bundle : {"CRUSH_BUNDLE", "MIDI_BUNDLE"}) {
            const std::string path = withoutTrailingSlash(env(bundle));
            const std::string link = dir + "/" + path.substr(path.rfind('/') + 1);
            ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0) << link;
            // The pattern stays outside the quotes so that the shell expands it, while the path
            // before it is taken literally.
            bundleFiles += " " + shellQuoted(link) + "/*.ttl";
        }
        const std::string schemas = dir + "/schemas";
        ASSERT_EQ(::mkdir(schemas.c_str(), 0700), 0);
        const std::string from = withoutTrailingSlash(env("LV2_SCHEMA_DIR"));
        for (const char* bundle : kSchemaBundles) {
            const std::string source = from + "/" + bundle;
            // A bundle that the installation lacks is passed over; only finding none at all is an
            // error, checked below the loop.
            if (!std::filesystem::is_directory(source)) continue;
            const std::string link = schemas + "/" + bundle;
            ASSERT_EQ(::symlink(source.c_str(), link.c_str()), 0) << link;
            schemaFiles += " " + shellQuoted(link) + "/*.ttl";
        }
        ASSERT_FALSE(schemaFiles.empty()) << "no schema bundle in " << from;
        // The tools look for bundles directly in each listed folder, so schemas/ needs its own
        // entry. The trailing space lets a command follow the assignment, which then holds for
        // that command alone.
        lv2Path = "LV2_PATH=" + shellQuoted(dir + ":" + schemas) + " ";
    }
    // rm removes the links themselves and does not follow them, so the bundles they point to
    // remain.
    static void TearDownTestSuite() { runShell("rm -rf " + shellQuoted(dir)); }

    static std::string dir;
    static std::string lv2Path;
    static std::string bundleFiles;  // our Turtle files, as shell words
    static std::string schemaFiles;  // lv2-dev's schema files, as shell words
};

std::string Lv2Tools::dir;
std::string Lv2Tools::lv2Path;
std::string Lv2Tools::bundleFiles;
std::string Lv2Tools::schemaFiles;

// What lv2info prints about one plug-in, as sets: each "Key:" of the plug-in
// and of each port (ports by symbol) with every value it lists, whatever the
// order lilv lists them in.
using Values = std::multiset<std::string>;
using Fields = std::map<std::string, Values>;
// The tests read entries with at(), which throws for a missing key or port and so fails the test.
struct Lv2Info {
    Fields plugin;
    std::map<std::string, Fields> ports;  // by lv2:symbol
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Lines go to the plug-in's fields until the first "Port N:" heading, then to the latest port.
// Ports are collected in a list first, because a port's symbol is known only after its heading has
// been read.
Lv2Info parseLv2Info(const std::string& output) {
    Lv2Info info;
    std::vector<Fields> ports;
    Fields* fields = &info.plugin;
    Values* values = nullptr;
    const std::regex keyLine(R"(^([A-Z][A-Za-z ]*[a-z]( [0-9]+)?):(.*)$)");
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string text = trimmed(line);
        std::smatch m;
        // Everything lv2info lists about the plug-in is indented by a tab; other lines, such as
        // the URI at the top, are skipped.
        if (text.empty() || line[0] != '\t') continue;
        if (std::regex_match(text, m, keyLine)) {
            const std::string key = m[1];
            if (key.rfind("Port ", 0) == 0) {
                ports.emplace_back();
                // Growing the list may move the ports, so fields must be set again here, and
                // values is cleared because it pointed into the previous block.
                fields = &ports.back();
                values = nullptr;
                continue;
            }
            // The entry is created even if nothing follows the colon; its values then come on the
            // lines below. Map entries do not move, so the pointer outlasts later keys of the same
            // block.
            values = &(*fields)[key];
            const std::string value = trimmed(m[3]);
            if (!value.empty()) values->insert(value);
        } else if (values != nullptr) {
            values->insert(text);
        }
    }
    for (Fields& port : ports) {
        // A port without exactly one symbol is left out, and a test that asks for it fails.
        const Values& symbol = port["Symbol"];
        if (symbol.size() == 1) info.ports[*symbol.begin()] = port;
    }
    return info;
}

// EXPECT_EQ is a macro and cannot take a bare braced list, so expected values are wrapped in this
// call.
Values setOf(std::initializer_list<std::string> items) { return Values(items); }

bool contains(const Values& values, const std::string& item) { return values.count(item) > 0; }

// The chunks of a RIFF WAVE file, in order, with the time stamp of a PEAK
// chunk (seconds since 1970, written by the sound file library) zeroed.
std::vector<std::pair<std::string, std::string>> waveChunks(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // Anything without the 12-byte RIFF/WAVE header gives an empty list, so callers must check for
    // that before comparing.
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return chunks;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 4 + k])); };
        // Sizes are stored low byte first: 10 02 00 00 in hex is 0x210, or 528. The cast through
        // unsigned char keeps bytes from 0x80 up from turning negative.
        const std::uint32_t size = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        std::string body = file.substr(at + 8, size);
        const std::string id = file.substr(at, 4);
        // The time stamp is the second 4-byte field of the body, after the version; the peaks
        // behind it are still compared.
        if (id == "PEAK" && body.size() >= 8) body.replace(4, 4, 4, '\0');
        chunks.emplace_back(id, body);
        // A chunk of odd size is followed by a pad byte that its size does not count: with size 5,
        // the next chunk starts 14 bytes on.
        at += 8 + size + (size & 1u);
    }
    return chunks;
}

void expectHas(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing '" << part << "' in:\n" << text;
}

TEST_F(Lv2Tools, Lv2infoListsTheCrushersPortsPresetsAndFeatures) {
    const Result run = runShell(lv2Path + shellQuoted(env("LV2INFO")) + " urn:quarn:crush");
    ASSERT_EQ(run.status, 0) << run.output;
    const Lv2Info info = parseLv2Info(run.output);
    const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
    EXPECT_EQ(info.plugin.at("Name"), setOf({"QUARN Crush"})) << run.output;
    EXPECT_EQ(info.plugin.at("Class"), setOf({"Distortion Plugin"}));
    EXPECT_EQ(info.plugin.at("Author"), setOf({"QUARN Audio"}));
    EXPECT_EQ(info.plugin.at("Has latency"), setOf({"no"}));
    EXPECT_TRUE(contains(info.plugin.at("Optional Features"), lv2 + "hardRTCapable")) << run.output;
    EXPECT_TRUE(contains(info.plugin.at("Extension Data"), "http://lv2plug.in/ns/ext/state#interface"));
    // Uses count() since the key is expected to be absent, where at() would throw.
    EXPECT_EQ(info.plugin.count("Required Features"), 0u) << run.output;

    const quarn::QUARNCrush crush;
    Values programs;
    for (std::int32_t p = 0; p < crush.numPrograms(); ++p) programs.insert(crush.programName(p));
    // The expected names come from the core itself, so a new program needs no change here, but the
    // bundle has to list it.
    EXPECT_EQ(info.plugin.at("Presets"), programs);

    Values symbols;
    for (const auto& port : info.ports) symbols.insert(port.first);
    // Compared as a whole, so an additional port fails the test just as a missing one does.
    EXPECT_EQ(symbols, setOf({"in_l", "in_r", "out_l", "out_r", "bits", "downsample", "tone", "mix"}));
    EXPECT_EQ(info.ports.at("in_l").at("Type"), setOf({lv2 + "AudioPort", lv2 + "InputPort"}));
    EXPECT_EQ(info.ports.at("out_r").at("Type"), setOf({lv2 + "AudioPort", lv2 + "OutputPort"}));
    EXPECT_EQ(info.ports.at("bits").at("Type"), setOf({lv2 + "ControlPort", lv2 + "InputPort"}));
    // Values are compared as the text lv2info prints, six decimals included.
    EXPECT_EQ(info.ports.at("downsample").at("Maximum"), setOf({"64.000000"}));
    EXPECT_EQ(info.ports.at("tone").at("Default"), setOf({"80.000000"}));
}

TEST_F(Lv2Tools, Lv2infoShowsTheMidiPortsAndTheRequiredMap) {
    const Result run = runShell(lv2Path + shellQuoted(env("LV2INFO")) + " urn:tests:midi-echo");
    ASSERT_EQ(run.status, 0) << run.output;
    const Lv2Info info = parseLv2Info(run.output);
    EXPECT_EQ(info.plugin.at("Required Features"), setOf({"http://lv2plug.in/ns/ext/urid#map"})) << run.output;
    // Four audio ports, five controls and two MIDI ports take 0 to 10, which leaves 11 for the
    // latency.
    EXPECT_EQ(info.plugin.at("Has latency"), setOf({"yes, reported by port 11"}));
    EXPECT_TRUE(contains(info.plugin.at("Presets"), "Late & Low"));
    for (const char* symbol : {"midi_in", "midi_out"}) {
        ASSERT_EQ(info.ports.count(symbol), 1u) << run.output;
        EXPECT_TRUE(contains(info.ports.at(symbol).at("Type"), "http://lv2plug.in/ns/ext/atom#AtomPort"));
    }
    ASSERT_EQ(info.ports.count("channel"), 1u) << run.output;
    EXPECT_TRUE(contains(info.ports.at("channel").at("Scale Points"), "2.0 = \"Last\"")) << run.output;
}

// Each factory program (its values as control settings) and a table of
// plain values: lv2apply with the LV2 bundle writes the file crush-render
// writes with the VST 2.4 module, chunk for chunk and byte for byte (but for
// the time stamp of the peak chunk).
TEST_F(Lv2Tools, Lv2applyRendersWhatCrushRenderRenders) {
#ifdef MPC_SANITIZED_MODULES
    GTEST_SKIP() << "lv2apply, not built with the sanitizers, cannot load the sanitized module";
#endif
    // Both renderers read this one file, so a difference in the results cannot come from the
    // input.
    const std::string input = dir + "/input.wav";
    const Result demo = runShell(shellQuoted(env("CRUSH_RENDER")) + " --demo-signal " + shellQuoted(input));
    ASSERT_EQ(demo.status, 0) << demo.output;

    const quarn::QUARNCrush crush;
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;  // id, text
    };
    std::vector<Case> cases;
    for (std::int32_t p = 0; p < crush.numPrograms(); ++p) {
        Case c{crush.programName(p), {}};
        for (const mpc::Preset::Value& v : crush.preset(p).values) {
            // The stream rounds to six significant digits, but both tools get the same text and so
            // the same value.
            std::ostringstream text;
            text << v.plain;
            c.values.emplace_back(crush.parameterInfo(v.index).id, text.str());
        }
        cases.push_back(c);
    }
    cases.push_back({"defaults", {}});
    cases.push_back({"fractional", {{"bits", "5.5"}, {"downsample", "3.25"}, {"tone", "47.5"}, {"mix", "83"}}});
    cases.push_back({"range ends", {{"bits", "16"}, {"downsample", "64"}, {"tone", "0"}, {"mix", "100"}}});
    cases.push_back({"one bit", {{"bits", "1"}, {"downsample", "1"}, {"tone", "100"}, {"mix", "50"}}});

    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        // Files are numbered because case names may contain spaces or repeat.
        const std::string vstOut = dir + "/vst" + std::to_string(k) + ".wav";
        const std::string lv2Out = dir + "/lv2" + std::to_string(k) + ".wav";
        std::string render = shellQuoted(env("CRUSH_RENDER")) + " -q --plugin " + shellQuoted(env("CRUSH_PLUGIN"));
        std::string apply = lv2Path + shellQuoted(env("LV2APPLY")) + " -i " + shellQuoted(input) + " -o " +
                            shellQuoted(lv2Out);
        // The same settings in each tool's own syntax: for bits at 5.5, "--set bits=5.5" for one
        // and "-c bits 5.5" for the other.
        for (const auto& [id, text] : c.values) {
            render += " --set " + id + "=" + text;
            apply += " -c " + id + " " + text;
        }
        render += " " + shellQuoted(input) + " " + shellQuoted(vstOut);
        apply += " urn:quarn:crush";

        const Result rendered = runShell(render);
        ASSERT_EQ(rendered.status, 0) << render << "\n" << rendered.output;
        const Result applied = runShell(apply);
        ASSERT_EQ(applied.status, 0) << apply << "\n" << applied.output;

        const auto a = waveChunks(readFile(vstOut));
        const auto b = waveChunks(readFile(lv2Out));
        // Two empty lists would compare equal, so there must be chunks, and the next check makes
        // sure that the effect changed the sound.
        ASSERT_FALSE(a.empty());
        EXPECT_NE(a, waveChunks(readFile(input)));
        ASSERT_EQ(a.size(), b.size()) << apply;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].first, b[i].first);
            EXPECT_TRUE(a[i].second == b[i].second) << "chunk " << a[i].first << " differs\n" << apply;
        }
    }
}

TEST_F(Lv2Tools, SordValidateFindsNoErrorInEitherBundle) {
    // Counts the files the same patterns match, one per line in a pipe, so the expected total
    // follows the installed schemas.
    const Result count = runShell("ls" + schemaFiles + bundleFiles + " | wc -l");
    // The schemas are passed along with the bundles because the validator checks our data against
    // the classes and properties they define.
    const Result check = runShell(shellQuoted(env("SORD_VALIDATE")) + schemaFiles + bundleFiles);
    ASSERT_EQ(check.status, 0) << check.output;
    // atoi() ignores blanks before the number and the line break after it in the output of wc.
    const std::string found = "Found 0 errors among " + std::to_string(std::atoi(count.output.c_str())) + " files";
    expectHas(check.output, found);
    // The exact total and this check together make sure that no file was left out of the
    // validation.
    EXPECT_EQ(check.output.find("Skipping"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("error:"), std::string::npos) << check.output;
}

}  // namespace
