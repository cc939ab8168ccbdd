// crush_chunks: state chunks of the built plug-in, compared across targets.
//
//   crush_chunks write  <plugin.so> <out.chunk>           run the script, write its chunk
//   crush_chunks script <plugin.so> <golden.chunk>        run the script, compare byte for byte
//   crush_chunks load   <plugin.so> <in.chunk> <values>   restore into a fresh instance and
//                                                         compare every parameter bit for bit
//
// A values file has one line per parameter, in index order: the parameter's
// name and the expected normalized value as a 32-bit hex pattern, e.g.
// "Bits 0x3dcccccd". Text after '#' is a comment.
//
// Exit status: 0 on a match, 1 on a mismatch, 2 on bad use or unreadable files.
#include "vst_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The values double as the plug-in's parameter indices and as the line order of a values file, so
// reordering them changes what both modes check. kNumParams is the count that loadChunk demands of
// the file and of the plug-in.
enum Param : vst::VstInt32 { kBits = 0, kDownsample = 1, kTone = 2, kMix = 3, kNumParams = 4 };

std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Replaces whatever out held. An empty file counts as a success and leaves out empty; binary mode
// keeps the bytes free of newline translation.
bool readFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A failed open puts the stream in a fail state in which write does nothing, so the single test at
// the end covers the open as well.
bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool openPlugin(host::LoadedPlugin& plugin, const std::string& path) {
    if (plugin.open(path)) return true;
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), plugin.error().c_str());
    return false;
}

bool setText(host::LoadedPlugin& plugin, vst::VstInt32 index, const char* text) {
    // dispatch takes a mutable pointer, so the text goes in as a local copy and not as the
    // caller's const string.
    std::string copy = text;
    if (plugin.dispatch(vst::effString2Parameter, index, 0, copy.data()) == 1) return true;
    std::fprintf(stderr, "parameter %d refused the text \"%s\"\n", static_cast<int>(index), text);
    return false;
}

// The fixed settings whose chunk every target must write identically: a
// program, then awkward floats and typed texts over it.
bool runScript(host::LoadedPlugin& plugin) {
    // The program comes first so that the settings below land on top of it. The golden chunk
    // depends on these values and their order; changing either means writing the golden files
    // again.
    plugin.dispatch(vst::effSetProgram, 0, 3);
    plugin.setParameter(kMix, 0.999999f);
    plugin.setParameter(kBits, 0.1f);
    // Sets Mix a second time, so the chunk should carry this value and not 0.999999f. Like 0.1,
    // one third has no exact binary form, which makes rounding differences between targets
    // visible.
    plugin.setParameter(kMix, 1.0f / 3.0f);
    return setText(plugin, kDownsample, "8.5") && setText(plugin, kTone, "33.3");
}

void printHex(const char* label, const Bytes& bytes) {
    std::printf("%s (%zu bytes):", label, bytes.size());
    // Breaks the line before every sixteenth byte: 73 bytes print as four full rows and one of
    // nine.
    for (std::size_t i = 0; i < bytes.size(); ++i) std::printf("%s%02x", i % 16 == 0 ? "\n  " : " ", bytes[i]);
    std::printf("\n");
}

int writeScriptChunk(const std::string& pluginPath, const std::string& outPath) {
    host::LoadedPlugin plugin;
    if (!openPlugin(plugin, pluginPath) || !runScript(plugin)) return 2;
    const Bytes chunk = plugin.getChunk();
    // An empty chunk counts as a failure and is caught before writeFile runs, so it never
    // truncates an existing output file.
    if (chunk.empty() || !writeFile(outPath, chunk)) {
        std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
        return 2;
    }
    printHex(outPath.c_str(), chunk);
    return 0;
}

int compareScriptChunk(const std::string& pluginPath, const std::string& goldenPath) {
    Bytes golden;
    if (!readFile(goldenPath, golden)) {
        std::fprintf(stderr, "cannot read %s\n", goldenPath.c_str());
        return 2;
    }
    host::LoadedPlugin plugin;
    if (!openPlugin(plugin, pluginPath) || !runScript(plugin)) return 2;
    const Bytes chunk = plugin.getChunk();
    if (chunk == golden) {
        std::printf("script chunk matches %s (%zu bytes)\n", goldenPath.c_str(), chunk.size());
        return 0;
    }
    // Ends at the first differing byte, or at the shorter length when one chunk is a prefix of the
    // other: 70 bytes against 73 with the same start reports byte 70.
    std::size_t at = 0;
    while (at < chunk.size() && at < golden.size() && chunk[at] == golden[at]) ++at;
    std::printf("script chunk differs from %s at byte %zu\n", goldenPath.c_str(), at);
    printHex("written", chunk);
    printHex("golden", golden);
    return 1;
}

struct Expected {
    std::string name;
    std::uint32_t bits;
};

// Appends one entry per parameter line and stops with false at the first malformed one. The number
// of entries is left to the caller to check.
bool readValues(const std::string& path, std::vector<Expected>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        Expected e;
        std::string hex;
        // Blank and comment-only lines have no first field and are skipped, whereas a name without
        // a value is an error.
        if (!(fields >> e.name)) continue;
        if (!(fields >> hex)) return false;
        char* end = nullptr;
        const unsigned long bits = std::strtoul(hex.c_str(), &end, 16);
        // Rejects text with no hex digits, trailing characters as in "0x1g", and, where unsigned
        // long is 64 bits wide, values that would lose bits in the cast below.
        if (end == hex.c_str() || *end != '\0' || bits > 0xFFFFFFFFul) return false;
        e.bits = static_cast<std::uint32_t>(bits);
        out.push_back(e);
    }
    return true;
}

int loadChunk(const std::string& pluginPath, const std::string& chunkPath, const std::string& valuesPath) {
    Bytes chunk;
    std::vector<Expected> expected;
    if (!readFile(chunkPath, chunk) || !readValues(valuesPath, expected) || expected.size() != kNumParams) {
        std::fprintf(stderr, "cannot read %s with %s (one value per parameter)\n", chunkPath.c_str(),
                     valuesPath.c_str());
        return 2;
    }
    host::LoadedPlugin plugin;
    if (!openPlugin(plugin, pluginPath)) return 2;
    // Checked before the chunk is restored, so the loop below asks only for indices the plug-in
    // has. A different count is a mismatch (1), not bad use (2).
    if (plugin.effect()->numParams != kNumParams) {
        std::printf("the plug-in has %d parameters, not %d\n", static_cast<int>(plugin.effect()->numParams),
                    static_cast<int>(kNumParams));
        return 1;
    }

    // Stays 1 once anything fails. A refused chunk does not end the run, so the table still shows
    // every parameter's value.
    int status = 0;
    const vst::VstIntPtr result = plugin.setChunk(chunk);
    if (result != 1) {
        std::printf("effSetChunk answered %ld for %s\n", static_cast<long>(result), chunkPath.c_str());
        status = 1;
    }
    for (vst::VstInt32 i = 0; i < kNumParams; ++i) {
        const Expected& e = expected[static_cast<std::size_t>(i)];
        const std::string name = plugin.paramName(i).text;
        const float value = plugin.getParameter(i);
        // The name must match too, which catches reordered parameters even when their values
        // agree. Names in the file end at whitespace, so a parameter name containing a space could
        // not match.
        const bool match = name == e.name && bitsOf(value) == e.bits;
        // Nine significant digits are enough to identify any float uniquely, so the decimal column
        // is as exact as the hex one.
        std::printf("%-10s 0x%08x %.9g  expected %s 0x%08x  %s\n", name.c_str(), static_cast<unsigned>(bitsOf(value)),
                    static_cast<double>(value), e.name.c_str(), static_cast<unsigned>(e.bits),
                    match ? "ok" : "MISMATCH");
        if (!match) status = 1;
    }
    return status;
}

int usage() {
    std::fprintf(stderr,
                 "usage: crush_chunks write  <plugin.so> <out.chunk>\n"
                 "       crush_chunks script <plugin.so> <golden.chunk>\n"
                 "       crush_chunks load   <plugin.so> <in.chunk> <values>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Guards the argv accesses below. Each mode then requires its exact argument count, so a
    // surplus argument also ends in the usage text and status 2.
    if (argc < 4) return usage();
    const std::string mode = argv[1];
    if (mode == "write" && argc == 4) return writeScriptChunk(argv[2], argv[3]);
    if (mode == "script" && argc == 4) return compareScriptChunk(argv[2], argv[3]);
    if (mode == "load" && argc == 5) return loadChunk(argv[2], argv[3], argv[4]);
    return usage();
}
