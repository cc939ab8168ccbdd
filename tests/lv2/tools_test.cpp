// The bundles in real LV2 tools of the build machine: lv2info lists the
// crusher's ports and presets, lv2apply renders exactly what crush-render
// renders through the VST 2.4 module, and sord_validate finds no error
// against the LV2 schemas.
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
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Single quotes for sh.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Result {
    int status = -1;
    std::string output;  // stdout and stderr
};

Result runShell(const std::string& command) {
    Result result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    result.status = ::pclose(pipe);
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A private LV2 path: links to the two bundles, so the tools see them and
// nothing else of the build tree; then the installed LV2 schemas.
class Lv2Tools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lv2-tools-test.XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        ASSERT_NE(made, nullptr);
        dir = made;
        for (const char* bundle : {"CRUSH_BUNDLE", "MIDI_BUNDLE"}) {
            std::string path = env(bundle);
            while (!path.empty() && path.back() == '/') path.pop_back();
            const std::string link = dir + "/" + path.substr(path.rfind('/') + 1);
            ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0) << link;
        }
        lv2Path = "LV2_PATH=" + shellQuoted(dir + ":" + env("LV2_SCHEMA_DIR")) + " ";
    }
    static void TearDownTestSuite() { runShell("rm -rf " + shellQuoted(dir)); }

    static std::string dir;
    static std::string lv2Path;
};

std::string Lv2Tools::dir;
std::string Lv2Tools::lv2Path;

// The chunks of a RIFF WAVE file, in order, with the time stamp of a PEAK
// chunk (seconds since 1970, written by the sound file library) zeroed.
std::vector<std::pair<std::string, std::string>> waveChunks(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> chunks;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return chunks;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 4 + k])); };
        const std::uint32_t size = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        std::string body = file.substr(at + 8, size);
        const std::string id = file.substr(at, 4);
        if (id == "PEAK" && body.size() >= 8) body.replace(4, 4, 4, '\0');
        chunks.emplace_back(id, body);
        at += 8 + size + (size & 1u);
    }
    return chunks;
}

void expectHas(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing '" << part << "' in:\n" << text;
}

TEST_F(Lv2Tools, Lv2infoListsTheCrushersPortsPresetsAndFeatures) {
    const Result info = runShell(lv2Path + shellQuoted(env("LV2INFO")) + " urn:quarn:crush");
    ASSERT_EQ(info.status, 0) << info.output;
    for (const char* part : {"Name:              QUARN Crush", "Class:             Distortion Plugin",
                             "Author:            QUARN Audio", "Has latency:       no",
                             "Optional Features: http://lv2plug.in/ns/lv2core#hardRTCapable",
                             "http://lv2plug.in/ns/ext/state#interface", "Symbol:      in_l",
                             "Symbol:      out_r", "Symbol:      bits", "Symbol:      downsample",
                             "Symbol:      tone", "Symbol:      mix", "Maximum:     64.000000",
                             "Default:     80.000000"}) {
        expectHas(info.output, part);
    }
    EXPECT_EQ(info.output.find("Required Features"), std::string::npos) << info.output;
    const quarn::QUARNCrush crush;
    for (std::int32_t p = 0; p < crush.numPrograms(); ++p) expectHas(info.output, crush.programName(p));
}

TEST_F(Lv2Tools, Lv2infoShowsTheMidiPortsAndTheRequiredMap) {
    const Result info = runShell(lv2Path + shellQuoted(env("LV2INFO")) + " urn:tests:midi-echo");
    ASSERT_EQ(info.status, 0) << info.output;
    for (const char* part : {"Required Features: http://lv2plug.in/ns/ext/urid#map",
                             "http://lv2plug.in/ns/ext/atom#AtomPort", "Symbol:      midi_in",
                             "Symbol:      midi_out", "Has latency:       yes, reported by port 11", "Late & Low", "Scale Points:", "= \"Last\""}) {
        expectHas(info.output, part);
    }
}

// Each factory program (its values as control settings) and a table of
// plain values: lv2apply with the LV2 bundle writes the file crush-render
// writes with the VST 2.4 module, chunk for chunk and byte for byte (but for
// the time stamp of the peak chunk).
TEST_F(Lv2Tools, Lv2applyRendersWhatCrushRenderRenders) {
#ifdef MPC_SANITIZED_MODULES
    GTEST_SKIP() << "lv2apply, not built with the sanitizers, cannot load the sanitized module";
#endif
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
        const std::string vstOut = dir + "/vst" + std::to_string(k) + ".wav";
        const std::string lv2Out = dir + "/lv2" + std::to_string(k) + ".wav";
        std::string render = shellQuoted(env("CRUSH_RENDER")) + " -q --plugin " + shellQuoted(env("CRUSH_PLUGIN"));
        std::string apply = lv2Path + shellQuoted(env("LV2APPLY")) + " -i " + shellQuoted(input) + " -o " +
                            shellQuoted(lv2Out);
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
    const std::string schemas = shellQuoted(env("LV2_SCHEMA_DIR")) + "/*.lv2/*.ttl";
    for (const char* bundle : {"CRUSH_BUNDLE", "MIDI_BUNDLE"}) {
        SCOPED_TRACE(bundle);
        const std::string files = shellQuoted(env(bundle)) + "/*.ttl";
        const Result count = runShell("ls " + schemas + " " + files + " | wc -l");
        const Result check = runShell(shellQuoted(env("SORD_VALIDATE")) + " " + schemas + " " + files);
        ASSERT_EQ(check.status, 0) << check.output;
        const std::string found = "Found 0 errors among " + std::to_string(std::atoi(count.output.c_str())) + " files";
        expectHas(check.output, found);
        EXPECT_EQ(check.output.find("Skipping"), std::string::npos) << check.output;
        EXPECT_EQ(check.output.find("error:"), std::string::npos) << check.output;
    }
}

}  // namespace
