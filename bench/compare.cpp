/*
 * Times two VST 2.4 modules on the same noise and prints their cycles per stereo frame, the ratio
 * of their times and a straight-line fit over the block size. compareModules opens both once and
 * takes them through a list of settings; for each, compareAt sets the parameters, warms both up
 * and times slices of them in alternating order. A chain of additions after each slice gives the
 * core clock at that moment, which turns seconds into cycles. Medians over the rounds fill the
 * table and feed the fit. The modules stay open between settings, so each setting has to select a
 * program or write all four parameters.
 */
#include "compare.h"

#include "bench_module.h"
#include "cycle_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// A duration in double keeps the fraction that whole seconds would drop.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The value at fraction q (0 to 1) of the sorted values, interpolated.
double quantile(std::vector<double> values, double q) {
    // Also keeps size() - 1 below from wrapping around.
    if (values.empty()) return 0.0;
    // values is a copy, so the caller's order is kept.
    std::sort(values.begin(), values.end());
    // For 10, 20, 30, 40 and q = 0.25, at is 0.75 and the result 17.5. At q = 1, below is the last
    // index, and the limit on above keeps it inside.
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

double median(const std::vector<double>& values) { return quantile(values, 0.5); }

// Stereo noise of amplitude 0.9, the same for both modules.
constexpr std::size_t kStreamFrames = 16384;

struct Input {
    std::vector<float> channel[2];
    Input() {
        // Carried from the first channel into the second, so the two differ, yet each run of the
        // program gets the same signal. The start value must not be 0, which xorshift cannot
        // leave.
        std::uint32_t r = 1;
        for (auto& c : channel) {
            c.resize(kStreamFrames);
            for (float& x : c) {
                r ^= r << 13;
                r ^= r >> 17;
                r ^= r << 5;
                x = 0.9f * (static_cast<float>(static_cast<std::int32_t>(r >> 8) - (1 << 23)) / 8388608.0f);
            }
        }
    }
};

// One module with its own output buffers, walking through the input.
struct Runner {
    // BenchModule cannot be copied, so neither can Runner, and the pointers below keep pointing
    // into this object's own buffers.
    BenchModule module;
    std::vector<std::vector<float>> out;
    std::vector<float*> outputs;
    std::vector<float*> inputs;
    std::vector<float> silence;

    bool open(const std::string& path, std::int32_t maxBlock) {
        if (!module.open(path, maxBlock)) return false;
        const vst::AEffect* e = module.effect();
        // Modules with more than two channels get silence on the others.
        silence.assign(static_cast<std::size_t>(maxBlock), 0.0f);
        // run writes entries 0 and 1 whatever the module declares, so there are at least two. With
        // four inputs, entries 2 and 3 stay on the silence.
        inputs.assign(static_cast<std::size_t>(std::max(e->numInputs, 2)), silence.data());
        out.assign(static_cast<std::size_t>(std::max(e->numOutputs, 2)),
                   std::vector<float>(static_cast<std::size_t>(maxBlock)));
        outputs.clear();
        for (auto& c : out) outputs.push_back(c.data());
        return true;
    }
    // `blocks` blocks of `frames`; the input wraps around at its end.
    void run(const Input& in, std::int32_t frames, std::int64_t blocks) {
        // Each call starts at the beginning of the stream, so both modules are timed on the same
        // samples. frames must not exceed the maxBlock given to open, which is the length of the
        // output buffers.
        std::size_t position = 0;
        for (std::int64_t b = 0; b < blocks; ++b) {
            // At 512 frames, 32 blocks use up the stream, and the 33rd starts over.
            if (position + static_cast<std::size_t>(frames) > kStreamFrames) position = 0;
            // The cast is needed for the float** of the callback. A module that wrote to its
            // inputs would change the signal for both.
            inputs[0] = const_cast<float*>(in.channel[0].data() + position);
            inputs[1] = const_cast<float*>(in.channel[1].data() + position);
            module.process(inputs.data(), outputs.data(), frames);
            position += static_cast<std::size_t>(frames);
        }
    }
};

std::string text(const BenchModule& m, vst::VstInt32 opcode, vst::VstInt32 index) {
    char buffer[256] = {};
    // Calls the dispatcher directly because BenchModule::dispatch fixes the index at 0, and
    // parameter texts need one. The buffer starts zeroed, so an opcode the module ignores gives an
    // empty string.
    m.effect()->dispatcher(m.effect(), opcode, index, 0, buffer, 0.0f);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

// Reads the texts back from the module, so after apply it shows the values the module took,
// whatever the setting's name says.
void describe(const char* role, const std::string& path, const BenchModule& m) {
    const vst::AEffect* e = m.effect();
    std::printf("%s%s%s (%s), %d in, %d out; parameters:", role, path.empty() ? "" : " ", path.c_str(),
                text(m, vst::effGetEffectName, 0).c_str(), e->numInputs, e->numOutputs);
    for (vst::VstInt32 i = 0; i < e->numParams; ++i) {
        std::printf("%s %s %s %s", i == 0 ? "" : ",", text(m, vst::effGetParamName, i).c_str(),
                    text(m, vst::effGetParamDisplay, i).c_str(),
                    text(m, vst::effGetParamLabel, i).c_str());
    }
    std::printf("\n");
}

// fixed is the cost of a call whatever its length, perFrame what each further frame adds.
struct Fit {
    double fixed;
    double perFrame;
};

// Least squares of cycles per block over frames per block.
Fit fit(const std::vector<double>& frames, const std::vector<double>& cyclesPerBlock) {
    const double n = static_cast<double>(frames.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        sx += frames[i];
        sy += cyclesPerBlock[i];
        sxx += frames[i] * frames[i];
        sxy += frames[i] * cyclesPerBlock[i];
    }
    // For 260 cycles at 16 frames and 5220 at 512, the slope is 2460160 / 246016 = 10 and fixed is
    // 100. At least two different block sizes are needed, or the divisor is 0.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return {(sy - slope * sx) / n, slope};
}

}  // namespace

namespace {

struct Setting {
    const char* name;
    int program;  // ours: selected first; -1 none
    float plain[4];  // ours: bits, downsample, tone, mix; NaN keeps the program's
    float bits;  // the peer's first parameter
};

// Maps a plain value linearly to 0 to 1; param indexes the tables in the order of Setting::plain.
// 8 bits give 7/15, a downsample of 12 gives 11/63.
float normalized(int param, float plain) {
    const float low[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    const float high[4] = {16.0f, 64.0f, 100.0f, 100.0f};
    return (plain - low[param]) / (high[param] - low[param]);
}

void apply(const Setting& s, Runner& ours, Runner& peer) {
    vst::AEffect* o = ours.module.effect();
    // The program comes first, so that the single values below are laid over it and not replaced
    // by it.
    if (s.program >= 0) ours.module.dispatch(vst::effSetProgram, s.program, nullptr, 0.0f);
    for (int p = 0; p < 4; ++p) {
        // NaN is the one value unequal to itself, so this test skips the parameters that keep the
        // program's value.
        if (s.plain[p] == s.plain[p]) o->setParameter(o, p, normalized(p, s.plain[p]));
    }
    vst::AEffect* e = peer.module.effect();
    // Maps 1 to 16 bits onto 0 to 1, so 12 bits become 11/15. A peer without parameters runs as it
    // is.
    if (e->numParams > 0) e->setParameter(e, 0, (s.bits - 1.0f) / 15.0f);
}

// One setting, every block size: the table and the fit.
void compareAt(const Setting& setting, Runner& ours, Runner& peer, const Input& input,
               const std::vector<std::int32_t>& blockSizes, double chainBound) {
    // With 41 values the quartiles and the median fall on whole positions 10, 20 and 30. The
    // heading in compareModules spells out this number and the slice length, so change them
    // together.
    constexpr int kRounds = 41;
    constexpr double kSliceFrames = 32768;  // per module and round
    apply(setting, ours, peer);
    std::printf("\n%s\n", setting.name);
    describe("  ours:", "", ours.module);
    describe("  peer:", "", peer.module);
    std::printf("%6s %14s %14s %10s %15s %11s %10s\n", "block", "ours cyc/frame", "peer cyc/frame",
                "ours/peer", "(middle half)", "ours/bound", "ours ns");
    std::vector<double> frames, oursPerBlock, peerPerBlock;
    for (const std::int32_t block : blockSizes) {
        // 2048 blocks of 16 frames or 64 of 512. units counts the frames really run, which is less
        // than the slice if a block size does not divide it.
        const auto blocks = static_cast<std::int64_t>(kSliceFrames / block);
        const double units = static_cast<double>(blocks * block);
        ours.run(input, block, blocks);  // warm up
        peer.run(input, block, blocks);
        std::vector<double> ratio, oursCycles, peerCycles, oursNs;
        for (int round = 0; round < kRounds; ++round) {
            double t[2] = {0.0, 0.0};
            double hz = 0.0;
            for (int k = 0; k < 2; ++k) {
                // Even rounds start with ours, odd ones with the peer, so neither gains from its
                // place in the round.
                Runner& r = ((round + k) % 2 == 0) ? ours : peer;
                const auto start = Clock::now();
                r.run(input, block, blocks);
                const auto middle = Clock::now();
                const std::uint64_t chainBlocks = 1000;  // 100000 cycles
                // Run straight after the slice, to catch the clock speed the slice had. 100000
                // cycles in 40 us mean 2.5 GHz.
                const std::uint64_t sum = addChain(chainBlocks);
                const auto stop = Clock::now();
                // Reading the sum gives the chain a visible use. A sum of 0 would leave the
                // function without this row or the fit.
                if (sum == 0) return;
                // Stored by module and not by k, because the order alternates.
                t[&r == &ours ? 0 : 1] = seconds(middle - start);
                hz += static_cast<double>(chainBlocks * kAddsPerBlock) / seconds(stop - middle);
            }
            // The mean of the round's two clocks serves both modules, so their cycles stand in the
            // same ratio as their times.
            hz *= 0.5;
            // Taken within a round, where the two slices lie close together, so slow drift largely
            // cancels. The median of these ratios need not equal the quotient of the two median
            // columns.
            ratio.push_back(t[0] / t[1]);
            // A slice of 131.072 us at 2.5 GHz is 327680 cycles, or 10 per frame over 32768
            // frames; the same slice gives 4 ns per frame.
            oursCycles.push_back(t[0] * hz / units);
            peerCycles.push_back(t[1] * hz / units);
            oursNs.push_back(t[0] * 1e9 / units);
        }
        const double oc = median(oursCycles);
        const double pc = median(peerCycles);
        std::printf("%6d %14.2f %14.2f %10.3f   %5.3f - %5.3f %11.3f %10.3f\n", block, oc, pc,
                    median(ratio), quantile(ratio, 0.25), quantile(ratio, 0.75),
                    chainBound > 0.0 ? oc / chainBound : 0.0, median(oursNs));
        std::fflush(stdout);
        frames.push_back(block);
        // Back to cycles per block, which is what the fit expects.
        oursPerBlock.push_back(oc * block);
        peerPerBlock.push_back(pc * block);
    }
    const Fit o = fit(frames, oursPerBlock);
    const Fit p = fit(frames, peerPerBlock);
    std::printf("fit, cycles per block = fixed + per frame x frames:\n");
    std::printf("  ours: %7.1f + %6.2f x frames", o.fixed, o.perFrame);
    // Compares the slope and not a table value, so the fixed cost per call is left out.
    if (chainBound > 0.0) std::printf(" (%.2fx the chain bound)", o.perFrame / chainBound);
    std::printf("\n  peer: %7.1f + %6.2f x frames\n", p.fixed, p.perFrame);
}

}  // namespace

int compareModules(const std::string& oursPath, const std::string& peerPath, double chainBound) {
    // Must be at least the largest block size in the lists below, since the output buffers get
    // this length.
    constexpr std::int32_t kMaxBlock = 512;
    Runner ours, peer;
    if (!ours.open(oursPath, kMaxBlock)) {
        std::fprintf(stderr, "crush_bench: %s\n", ours.module.error().c_str());
        return 1;
    }
    if (!peer.open(peerPath, kMaxBlock)) {
        std::fprintf(stderr, "crush_bench: %s\n", peer.module.error().c_str());
        return 1;
    }
    std::printf("ours: %s\npeer: %s\n", oursPath.c_str(), peerPath.c_str());
    std::printf("41 rounds per block size, round-robin (the first module alternates), 32768 frames "
                "per module and round, 44.1 kHz, noise of amplitude 0.9\n");
    // Marks a parameter that apply leaves at the program's value.
    const float keep = std::numeric_limits<float>::quiet_NaN();
    // The first entry selects no program and therefore gives all four values. The others select
    // one and leave its values alone.
    const Setting settings[] = {
        {"like for like: ours at 8 bits, downsample 1, tone 100 %, mix 100 %; the peer at 8 bits", -1,
         {8.0f, 1.0f, 100.0f, 100.0f}, 8.0f},
        {"program 0 \"Init 8-bit\" (8 bits, downsample 2, tone 80 %); the peer at 8 bits", 0,
         {keep, keep, keep, keep}, 8.0f},
        {"program 1 \"12-bit Sampler\" (12 bits, downsample 2, tone 70 %); the peer at 12 bits", 1,
         {keep, keep, keep, keep}, 12.0f},
        {"program 2 \"Console Grit\" (6 bits, downsample 4, tone 60 %, mix 60 %); the peer at 6 bits", 2,
         {keep, keep, keep, keep}, 6.0f},
        {"program 3 \"Broken Radio\" (4 bits, downsample 12, tone 35 %); the peer at 4 bits", 3,
         {keep, keep, keep, keep}, 4.0f},
        {"program 4 \"Subtle Dust\" (10 bits, downsample 1, tone 90 %, mix 30 %); the peer at 10 bits", 4,
         {keep, keep, keep, keep}, 10.0f},
    };
    const Input input;
    bool first = true;
    for (const Setting& s : settings) {
        // Every block size like for like; the programs at the smallest and largest.
        compareAt(s, ours, peer, input,
                  first ? std::vector<std::int32_t>{16, 32, 64, 128, 512} : std::vector<std::int32_t>{16, 512},
                  chainBound);
        first = false;
    }
    return 0;
}

}  // namespace bench
