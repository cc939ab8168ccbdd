// crush_digest: renders a fixed script of signals and settings through the
// built plug-in module and prints 64-bit FNV-1a digests of the input and
// output sample bits. Every target must print the same digests.
//
//   crush_digest <plugin.so> [<golden-file>] [--dump <file>] [--list]
//
// With a golden file the digests are compared with it and the exit status
// is 1 on a mismatch. --dump writes every frame as four little-endian
// float32 values (input 0, input 1, output 0, output 1), exactly the values
// that are digested; --list prints the script's segments with the frame
// ranges they occupy in the dump.
//
// Inputs are made with integer arithmetic and plain float additions and
// multiplications only (no libm), so their bits are the same on every target.
// A NaN output is digested as one canonical pattern: its sign and payload
// differ between processors and say nothing about the effect.
#include "vst_host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float kKeep = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t kCanonicalNaN = 0x7FC00000u;

// --- Signals ------------------------------------------------------------------------

enum class Signal {
    Sine,         // amplitude 0.9, about 440 Hz at 44.1 kHz
    SlowSine,     // amplitude 0.6, about 60 Hz
    Noise,        // white, amplitude 0.7
    LoudNoise,    // white, amplitude 8: far outside [-1, 1]
    Impulses,     // 1 every 97 frames, else 0
    Dc,           // constant 0.5
    NegativeDc,   // constant -0.75
    Quiet,        // white, amplitude 2^-12
    LoudThenSilent,  // loud noise for 256 frames, then exact silence
    NoiseWithInf,    // noise with +inf at frame 70
    Subnormal,       // white, amplitude 2^-126: subnormal, both signs (and a rare 0)
    SineWithSubnormals,  // the sine with every third frame a subnormal of either sign
};

class Generator {
public:
    Generator(Signal kind, std::uint32_t seed) : kind(kind), rng(seed != 0 ? seed : 1u) {}

    float next() {
        const std::uint32_t frame = count++;
        switch (kind) {
        case Signal::Sine: return 0.9f * oscillate(0.0627f);
        case Signal::SlowSine: return 0.6f * oscillate(0.00855f);
        case Signal::Noise: return 0.7f * white();
        case Signal::LoudNoise: return 8.0f * white();
        case Signal::Impulses: return frame % 97u == 0u ? 1.0f : 0.0f;
        case Signal::Dc: return 0.5f;
        case Signal::NegativeDc: return -0.75f;
        case Signal::Quiet: return white() * (1.0f / 4096.0f);
        case Signal::LoudThenSilent: return frame < 256u ? 3.0f * white() : 0.0f;
        case Signal::NoiseWithInf:
            return frame == 70u ? std::numeric_limits<float>::infinity() : 0.7f * white();
        case Signal::Subnormal: return white() * kSubnormalScale;
        case Signal::SineWithSubnormals: {
            const float sample = 0.9f * oscillate(0.0627f);
            return frame % 3u == 0u ? white() * kSubnormalScale : sample;
        }
        }
        return 0.0f;
    }

private:
    // 2^-126: a multiple of 2^-23 in (-1, 1) times this is a subnormal, exactly.
    static constexpr float kSubnormalScale = 1.17549435e-38f;

    // xorshift32, mapped exactly onto multiples of 2^-23 in [-1, 1).
    float white() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return static_cast<float>(static_cast<std::int32_t>(rng >> 8) - (1 << 23)) *
               (1.0f / 8388608.0f);
    }
    // A "magic circle" oscillator: two multiplications and two additions per
    // frame, amplitude stable, the same bits everywhere.
    float oscillate(float e) {
        sine = sine + e * cosine;
        cosine = cosine - e * sine;
        return sine;
    }

    Signal kind;
    std::uint32_t rng;
    std::uint32_t count = 0;
    float sine = 0.0f;
    float cosine = 1.0f;
};

// --- Script ---------------------------------------------------------------------------

enum class Inputs { Separate, InPlace, None };

struct Segment {
    const char* what;
    int program;       // selected first through effSetProgram; -1: none
    float plain[4];    // bits, downsample, tone, mix; kKeep leaves one as it is
    int sweep;         // parameter set anew before every block; -1: none
    Signal left;
    Signal right;
    std::int32_t frames;
    std::int32_t block;
    Inputs inputs;
};

const float kLow[4] = {1.0f, 1.0f, 0.0f, 0.0f};
const float kHigh[4] = {16.0f, 64.0f, 100.0f, 100.0f};

// clang-format off
const Segment kScript[] = {
    {"defaults (program 0)",              -1, {kKeep, kKeep, kKeep, kKeep},       -1, Signal::Sine,           Signal::Noise,          4096, 128,  Inputs::Separate},
    {"fractional bits and factor, tone 15", -1, {12.3f, 3.7f, 15.0f, 100.0f},     -1, Signal::Noise,          Signal::Sine,           3001, 7,    Inputs::Separate},
    {"1 bit, factor 1, tone 100",         -1, {1.0f, 1.0f, 100.0f, 100.0f},       -1, Signal::Impulses,       Signal::Dc,             500,  1,    Inputs::Separate},
    {"factor 64, tone 0, mix 30",         -1, {16.0f, 64.0f, 0.0f, 30.0f},        -1, Signal::Sine,           Signal::Noise,          4000, 333,  Inputs::Separate},
    {"program 2, factor 64 for 50 frames", 2, {kKeep, 64.0f, kKeep, kKeep},       -1, Signal::Noise,          Signal::Noise,          50,   50,   Inputs::Separate},
    {"factor lowered to 1.5 at phase 50", -1, {5.5f, 1.5f, 50.0f, kKeep},         -1, Signal::Sine,           Signal::SlowSine,       1000, 7,    Inputs::Separate},
    {"mix 0, tone 10",                    -1, {3.0f, 2.0f, 10.0f, 0.0f},          -1, Signal::Noise,          Signal::Impulses,       8192, 4096, Inputs::Separate},
    {"program 3, loud then silent",        3, {kKeep, kKeep, kKeep, kKeep},       -1, Signal::LoudThenSilent, Signal::LoudThenSilent, 4096, 128,  Inputs::Separate},
    {"tone 0 decay to exact zero",        -1, {8.0f, 1.0f, 0.0f, 100.0f},         -1, Signal::LoudThenSilent, Signal::Sine,           4096, 4096, Inputs::Separate},
    {"program 4",                          4, {kKeep, kKeep, kKeep, kKeep},       -1, Signal::Sine,           Signal::Noise,          2000, 333,  Inputs::Separate},
    {"program 1, bits swept per block",    1, {kKeep, kKeep, kKeep, kKeep},        0, Signal::Noise,          Signal::Sine,           3003, 7,    Inputs::Separate},
    {"factor swept per block",            -1, {6.6f, kKeep, 35.0f, 100.0f},        1, Signal::SlowSine,       Signal::Noise,          3000, 128,  Inputs::Separate},
    {"quiet input, fractional settings",  -1, {2.7f, 7.25f, 70.0f, 100.0f},       -1, Signal::Quiet,          Signal::NegativeDc,     300,  1,    Inputs::Separate},
    {"in place",                          -1, {9.9f, 2.2f, 35.0f, 55.0f},         -1, Signal::Noise,          Signal::Sine,           1500, 128,  Inputs::InPlace},
    {"no inputs",                         -1, {kKeep, 3.0f, 20.0f, 100.0f},       -1, Signal::Noise,          Signal::Noise,          2000, 333,  Inputs::None},
    {"16 bits, loud input beyond 1",      -1, {16.0f, 1.0f, 100.0f, 100.0f},      -1, Signal::LoudNoise,      Signal::LoudNoise,      1000, 1000, Inputs::Separate},
    {"infinite input spoils one block",   -1, {10.0f, 1.0f, 60.0f, 50.0f},        -1, Signal::NoiseWithInf,   Signal::Noise,          512,  128,  Inputs::Separate},
    {"program 0 again",                    0, {kKeep, kKeep, kKeep, kKeep},       -1, Signal::Sine,           Signal::SlowSine,       1024, 128,  Inputs::Separate},
    {"subnormal input, mix 100",          -1, {8.0f, 1.0f, 80.0f, 100.0f},        -1, Signal::Subnormal,      Signal::SineWithSubnormals, 600, 128, Inputs::Separate},
    {"subnormal input, mix 50",           -1, {12.0f, 2.5f, 40.0f, 50.0f},        -1, Signal::SineWithSubnormals, Signal::Subnormal,  600,  64,   Inputs::Separate},
    {"subnormal input, mix 0",            -1, {kKeep, kKeep, kKeep, 0.0f},        -1, Signal::Subnormal,      Signal::SineWithSubnormals, 600, 600, Inputs::Separate},
    {"subnormal input in place, mix 25",  -1, {4.0f, 3.0f, 100.0f, 25.0f},        -1, Signal::SineWithSubnormals, Signal::Subnormal,  600,  7,    Inputs::InPlace},
};
// clang-format on

float normalized(int param, float plain) {
    return (plain - kLow[param]) / (kHigh[param] - kLow[param]);
}

// A normalized value for block b of a sweep: multiples of 0.01, in a scrambled order.
float sweepValue(std::uint32_t b) {
    return static_cast<float>((b * 37u + 11u) % 101u) / 100.0f;
}

// --- Digest ---------------------------------------------------------------------------

class Fnv1a64 {
public:
    void add(float x, bool canonicalNaN) {
        std::uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        if (canonicalNaN && std::isnan(x)) u = kCanonicalNaN;
        for (int i = 0; i < 4; ++i) {
            hash ^= (u >> (8 * i)) & 0xFFu;
            hash *= 0x100000001B3ull;
        }
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        return text;
    }

private:
    std::uint64_t hash = 0xCBF29CE484222325ull;
};

void putLittleEndian(std::string& out, float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFFu));
}

float canonical(float x) {
    if (!std::isnan(x)) return x;
    float c;
    std::memcpy(&c, &kCanonicalNaN, sizeof c);
    return c;
}

struct Result {
    std::string inputs;
    std::string outputs;
};

bool render(host::LoadedPlugin& plugin, std::string* dump, bool list, Result& result) {
    Fnv1a64 inputDigest;
    Fnv1a64 outputDigest;
    std::int64_t frameInDump = 0;
    std::uint32_t seed = 0x9E3779B9u;

    plugin.setSampleRate(44100.0f);
    plugin.setBlockSize(4096);
    plugin.resume();

    for (const Segment& seg : kScript) {
        if (list) {
            std::printf("frames %8lld to %8lld: %s\n", static_cast<long long>(frameInDump),
                        static_cast<long long>(frameInDump + seg.frames - 1), seg.what);
        }
        if (seg.program >= 0) plugin.dispatch(vst::effSetProgram, 0, seg.program);
        for (int p = 0; p < 4; ++p) {
            if (!std::isnan(seg.plain[p])) plugin.setParameter(p, normalized(p, seg.plain[p]));
        }

        seed = seed * 1664525u + 1013904223u;
        Generator gen[2] = {Generator(seg.left, seed), Generator(seg.right, seed ^ 0x5BD1E995u)};
        std::vector<float> in[2];
        std::vector<float> out[2];
        std::uint32_t blockIndex = 0;
        for (std::int32_t done = 0; done < seg.frames; done += seg.block, ++blockIndex) {
            const std::int32_t n = seg.frames - done < seg.block ? seg.frames - done : seg.block;
            if (seg.sweep >= 0) plugin.setParameter(seg.sweep, sweepValue(blockIndex));

            for (int k = 0; k < 2; ++k) {
                in[k].resize(static_cast<std::size_t>(n));
                for (float& x : in[k]) x = seg.inputs == Inputs::None ? 0.0f : gen[k].next();
                out[k].assign(static_cast<std::size_t>(n), 0.0f);
            }
            std::vector<float> inCopy[2] = {in[0], in[1]};
            float* inputs[2] = {inCopy[0].data(), inCopy[1].data()};
            float* outputs[2] = {out[0].data(), out[1].data()};
            bool ok = false;
            switch (seg.inputs) {
            case Inputs::Separate: ok = plugin.process(inputs, outputs, n); break;
            case Inputs::InPlace:
                ok = plugin.process(inputs, inputs, n);
                out[0] = inCopy[0];
                out[1] = inCopy[1];
                break;
            case Inputs::None: ok = plugin.process(nullptr, outputs, n); break;
            }
            if (!ok) return false;

            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                for (int k = 0; k < 2; ++k) inputDigest.add(in[k][i], false);
                for (int k = 0; k < 2; ++k) outputDigest.add(out[k][i], true);
                if (dump != nullptr) {
                    putLittleEndian(*dump, in[0][i]);
                    putLittleEndian(*dump, in[1][i]);
                    putLittleEndian(*dump, canonical(out[0][i]));
                    putLittleEndian(*dump, canonical(out[1][i]));
                }
            }
        }
        frameInDump += seg.frames;
    }
    result.inputs = inputDigest.hex();
    result.outputs = outputDigest.hex();
    return true;
}

// The golden file: the lines "inputs <hex>" and "outputs <hex>".
bool readGolden(const std::string& path, Result& golden) {
    std::ifstream file(path);
    if (!file) return false;
    std::string key;
    std::string value;
    while (file >> key >> value) {
        if (key == "inputs") golden.inputs = value;
        if (key == "outputs") golden.outputs = value;
    }
    return !golden.inputs.empty() && !golden.outputs.empty();
}

int usage() {
    std::fprintf(stderr, "usage: crush_digest <plugin.so> [<golden-file>] [--dump <file>] [--list]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pluginPath;
    std::string goldenPath;
    std::string dumpPath;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dump") {
            if (++i >= argc) return usage();
            dumpPath = argv[i];
        } else if (arg == "--list") {
            list = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (pluginPath.empty()) {
            pluginPath = arg;
        } else if (goldenPath.empty()) {
            goldenPath = arg;
        } else {
            return usage();
        }
    }
    if (pluginPath.empty()) return usage();

    host::LoadedPlugin plugin;
    if (!plugin.open(pluginPath)) {
        std::fprintf(stderr, "crush_digest: %s\n", plugin.error().c_str());
        return 2;
    }
    std::string dump;
    Result result;
    const bool rendered = render(plugin, dumpPath.empty() ? nullptr : &dump, list, result);
    plugin.close();
    if (!rendered) {
        std::fprintf(stderr, "crush_digest: the plug-in has no processReplacing\n");
        return 2;
    }
    if (!dumpPath.empty()) {
        std::ofstream file(dumpPath, std::ios::binary);
        file.write(dump.data(), static_cast<std::streamsize>(dump.size()));
        if (!file) {
            std::fprintf(stderr, "crush_digest: cannot write %s\n", dumpPath.c_str());
            return 2;
        }
    }

    std::printf("inputs %s\noutputs %s\n", result.inputs.c_str(), result.outputs.c_str());
    if (goldenPath.empty()) return 0;

    Result golden;
    if (!readGolden(goldenPath, golden)) {
        std::fprintf(stderr, "crush_digest: cannot read the digests in %s\n", goldenPath.c_str());
        return 2;
    }
    bool same = true;
    if (result.inputs != golden.inputs) {
        std::fprintf(stderr, "inputs differ: got %s, expected %s (the signal generator is not portable)\n",
                     result.inputs.c_str(), golden.inputs.c_str());
        same = false;
    }
    if (result.outputs != golden.outputs) {
        std::fprintf(stderr, "outputs differ: got %s, expected %s\n", result.outputs.c_str(),
                     golden.outputs.c_str());
        same = false;
    }
    return same ? 0 : 1;
}
