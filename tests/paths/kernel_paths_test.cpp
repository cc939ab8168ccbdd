// Every signal path this processor can run gives the bits of the portable
// path: over the whole script through the effect's processing cycle and
// through the kernel (its state too), and through crushBlock for every
// layout of the buffers. Also: which path is chosen, and the snap to exactly 0.
#include "crush_kernel.h"
#include "crush_kernel_paths.h"
#include "crush_script.h"
#include "fp_environment.h"
#include "quarn_crush.h"
#include "signals.h"

#include <gtest/gtest.h>

#if defined(__arm__)
#include <sys/auxv.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace quarn {

// Test names and messages show the path's name.
void PrintTo(KernelPath path, std::ostream* os) { *os << kernelPathName(path); }

}  // namespace quarn

namespace {

using pathtest::bitsOf;
using pathtest::comparable;
using quarn::KernelPath;

std::vector<KernelPath> availablePaths() {
    std::vector<KernelPath> paths;
    for (KernelPath p : quarn::kKernelPaths)
        if (quarn::kernelPathAvailable(p)) paths.push_back(p);
    return paths;
}

// Puts back the path chosen for the processor when a test ends.
class PathTest : public ::testing::Test {
protected:
    void TearDown() override { quarn::setKernelPathForTesting(quarn::bestKernelPath()); }
};

// --- Choice -------------------------------------------------------------------------

#if defined(__arm__)
// The processor's features as Linux reports them.
bool hasHwcap(unsigned long bit) { return (getauxval(AT_HWCAP) & bit) != 0; }
#endif

KernelPath fastestPathOfThisProcessor() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool fma = __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx");
    return fma ? KernelPath::X86Fma : KernelPath::Portable;
#elif defined(__aarch64__)
    return KernelPath::Arm64Simd;  // Advanced SIMD is part of every arm64 processor
#elif defined(__arm__)
    constexpr unsigned long kNeon = 1ul << 12;
    constexpr unsigned long kVfpv4 = 1ul << 16;
    if (!hasHwcap(kVfpv4)) return KernelPath::ArmVfpv3;
    return hasHwcap(kNeon) ? KernelPath::ArmNeon : KernelPath::ArmVfpv4;
#else
    return KernelPath::Portable;
#endif
}

TEST_F(PathTest, ChoosesTheFastestPathTheProcessorHas) {
    const KernelPath expected = fastestPathOfThisProcessor();
    EXPECT_EQ(quarn::bestKernelPath(), expected);
    EXPECT_EQ(quarn::activeKernelPath(), expected);
    // An emulated processor without the fast instructions names the path it must get.
    if (const char* name = std::getenv("CRUSH_EXPECT_PATH")) {
        EXPECT_STREQ(quarn::kernelPathName(quarn::bestKernelPath()), name);
    }
}

TEST_F(PathTest, RefusesPathsThisProcessorCannotRun) {
    for (KernelPath p : quarn::kKernelPaths) {
        SCOPED_TRACE(quarn::kernelPathName(p));
        ASSERT_TRUE(quarn::setKernelPathForTesting(KernelPath::Portable));
        EXPECT_EQ(quarn::setKernelPathForTesting(p), quarn::kernelPathAvailable(p));
        EXPECT_EQ(quarn::activeKernelPath(),
                  quarn::kernelPathAvailable(p) ? p : KernelPath::Portable);
    }
    EXPECT_TRUE(quarn::kernelPathAvailable(KernelPath::Portable));
}

// --- The script through the processing cycle ------------------------------------------

// The script's outputs through the effect, then its outputs and state
// through the kernel.
std::vector<std::uint32_t> renderOn(KernelPath path) {
    EXPECT_TRUE(quarn::setKernelPathForTesting(path));
    pathtest::InProcess effect;
    std::vector<std::uint32_t> result = pathtest::render(effect);
    pathtest::Kernel kernel;
    const std::vector<std::uint32_t> direct = pathtest::render(kernel);
    result.insert(result.end(), direct.begin(), direct.end());
    return result;
}

// The first difference, for the failure message.
std::string firstDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "value %zu: %08x, portable %08x", i,
                          static_cast<unsigned>(a[i]), static_cast<unsigned>(b[i]));
            return text;
        }
    }
    return a.size() == b.size() ? "none" : "lengths differ";
}

TEST_F(PathTest, ScriptGivesThePortableBitsOnEveryPath) {
    const std::vector<std::uint32_t> reference = renderOn(KernelPath::Portable);
    ASSERT_GT(reference.size(), 100000u);
    for (KernelPath path : availablePaths()) {
        if (path == KernelPath::Portable) continue;
        SCOPED_TRACE(quarn::kernelPathName(path));
        const std::vector<std::uint32_t> got = renderOn(path);
        EXPECT_TRUE(got == reference) << "first difference: " << firstDifference(got, reference);
    }
}

// Each ARM vector path and the scalar path of the same processor it must match.
struct PathPair {
    KernelPath vector;
    KernelPath scalar;
};
constexpr PathPair kArmVectorPairs[] = {{KernelPath::ArmNeon, KernelPath::ArmVfpv4},
                                        {KernelPath::Arm64Simd, KernelPath::Portable}};

// The vector paths of ARM against the scalar path of the same processor, with
// every bit of every NaN: the vector units of 32-bit ARM always answer the
// default NaN, so a NaN input must not reach them, and an infinite one (whose
// NaNs are made, never carried in) gives the same bits on both.
TEST_F(PathTest, ArmVectorPathsGiveTheScalarPathsNaNsBitForBit) {
    int compared = 0;
    for (const auto& pair : kArmVectorPairs) {
        if (!quarn::kernelPathAvailable(pair.vector)) continue;
        SCOPED_TRACE(quarn::kernelPathName(pair.vector));
        ASSERT_TRUE(quarn::setKernelPathForTesting(pair.scalar));
        pathtest::Kernel scalarKernel(true);
        const std::vector<std::uint32_t> reference = pathtest::render(scalarKernel, true);
        ASSERT_TRUE(quarn::setKernelPathForTesting(pair.vector));
        pathtest::Kernel vectorKernel(true);
        const std::vector<std::uint32_t> got = pathtest::render(vectorKernel, true);
        EXPECT_TRUE(got == reference) << "first difference: " << firstDifference(got, reference);
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no ARM vector path on this processor";
}

// The conditions under which the ARM vector paths run a stereo block, and
// what they leave to the scalar code, each at its edge: a NaN or an infinity
// in the frames after the last group of four, settings and a state that are
// not finite, and an environment that keeps subnormals or rounds otherwise
// than to nearest. Against the scalar path of the same processor, with every
// bit of every NaN, the outputs and the state.
enum class Environment { Processing, KeepsSubnormals, TowardZero };

// The environment of one block, the register as it was before restored.
class BlockEnvironment {
public:
    explicit BlockEnvironment(Environment e) : saved_(Fp::read()) {
        Fp::Word word = Fp::processingWord(saved_);
        if (e == Environment::KeepsSubnormals) word &= ~Fp::kFlushBit;
        if (e == Environment::TowardZero) word |= Fp::kRoundingBits;  // RMode 3: toward zero
        Fp::write(word);
    }
    ~BlockEnvironment() { Fp::write(saved_); }
    BlockEnvironment(const BlockEnvironment&) = delete;
    BlockEnvironment& operator=(const BlockEnvironment&) = delete;

private:
    using Fp = mpc::ScopedFpEnvironment;
    Fp::Word saved_;
};

float withBits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

struct Guard {
    const char* what;
    std::int32_t frames;
    Environment environment;
    // Changes the settings, the state or the inputs of the block.
    void (*change)(quarn::CrushSettings&, quarn::CrushState&, float* in0, float* in1);
};

const float kPayloadNaN = withBits(0xFFC01234u);  // negative, with a payload
const float kInfinity = std::numeric_limits<float>::infinity();

// clang-format off
const Guard kGuards[] = {
    {"as usual", 11, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState&, float*, float*) {}},
    {"NaN in the first frame after the groups", 11, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState&, float*, float* in1) { in1[8] = kPayloadNaN; }},
    {"NaN in the last frame", 11, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState&, float* in0, float*) { in0[10] = kPayloadNaN; }},
    {"NaN in a block shorter than a group", 3, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState&, float*, float* in1) { in1[1] = kPayloadNaN; }},
    {"NaN in the last group", 12, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState&, float* in0, float*) { in0[11] = kPayloadNaN; }},
    {"infinity in the last frame", 11, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState&, float*, float* in1) { in1[10] = -kInfinity; }},
    {"NaN steps", 11, Environment::Processing,
     [](quarn::CrushSettings& s, quarn::CrushState&, float*, float*) { s.steps = kPayloadNaN; }},
    {"infinite steps", 11, Environment::Processing,
     [](quarn::CrushSettings& s, quarn::CrushState&, float*, float*) { s.steps = kInfinity; }},
    {"NaN factor", 11, Environment::Processing,
     [](quarn::CrushSettings& s, quarn::CrushState&, float*, float*) { s.factor = kPayloadNaN; }},
    {"NaN coefficient", 11, Environment::Processing,
     [](quarn::CrushSettings& s, quarn::CrushState&, float*, float*) { s.coeff = kPayloadNaN; }},
    {"infinite wet gain", 11, Environment::Processing,
     [](quarn::CrushSettings& s, quarn::CrushState&, float*, float*) { s.wet = kInfinity; }},
    {"NaN dry gain", 11, Environment::Processing,
     [](quarn::CrushSettings& s, quarn::CrushState&, float*, float*) { s.dry = kPayloadNaN; }},
    {"infinite held value", 11, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState& st, float*, float*) { st.held[1] = -kInfinity; }},
    {"NaN filter state", 11, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState& st, float*, float*) { st.filter[0] = kPayloadNaN; }},
    {"NaN phase", 11, Environment::Processing,
     [](quarn::CrushSettings&, quarn::CrushState& st, float*, float*) { st.phase = kPayloadNaN; }},
    {"subnormals kept", 11, Environment::KeepsSubnormals,
     [](quarn::CrushSettings&, quarn::CrushState&, float* in0, float* in1) {
         for (int i = 0; i < 11; ++i) in0[i] = in1[i] = withBits(0x00400000u + 977u * i);
     }},
    {"rounding toward zero", 11, Environment::TowardZero,
     [](quarn::CrushSettings&, quarn::CrushState&, float*, float*) {}},
};
// clang-format on

std::vector<std::uint32_t> runGuard(KernelPath path, const Guard& guard) {
    EXPECT_TRUE(quarn::setKernelPathForTesting(path));
    quarn::CrushSettings settings = quarn::crushSettings(10.0f, 2.5f, 60.0f, 70.0f);
    quarn::CrushState state;
    state.held[0] = 0.25f;
    state.held[1] = -0.5f;
    state.filter[0] = 0.125f;
    state.filter[1] = -0.375f;
    state.phase = 0.5f;
    std::vector<float> in[2] = {testsupport::noise(16, 7u), testsupport::noise(16, 8u)};
    guard.change(settings, state, in[0].data(), in[1].data());
    std::vector<float> out[2] = {std::vector<float>(16, -7.0f), std::vector<float>(16, -7.0f)};
    float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    {
        BlockEnvironment environment(guard.environment);
        quarn::crushBlock(settings, state, {inputs, outputs, 2, 2}, guard.frames);
    }
    std::vector<std::uint32_t> bits;
    for (const std::vector<float>& channel : out)
        for (float v : channel) bits.push_back(bitsOf(v));
    for (float v : {state.held[0], state.held[1], state.filter[0], state.filter[1], state.phase})
        bits.push_back(bitsOf(v));
    return bits;
}

TEST_F(PathTest, ArmVectorPathsLeaveTheScalarPathsBlocksToItAtEveryEdge) {
    int compared = 0;
    for (const auto& pair : kArmVectorPairs) {
        if (!quarn::kernelPathAvailable(pair.vector)) continue;
        SCOPED_TRACE(quarn::kernelPathName(pair.vector));
        for (const Guard& guard : kGuards) {
            SCOPED_TRACE(guard.what);
            const std::vector<std::uint32_t> reference = runGuard(pair.scalar, guard);
            const std::vector<std::uint32_t> got = runGuard(pair.vector, guard);
            EXPECT_TRUE(got == reference) << "first difference: " << firstDifference(got, reference);
        }
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no ARM vector path on this processor";
}

// --- Buffer layouts through crushBlock -------------------------------------------------

// One arena holds every buffer, so that overlapping layouts can be made and
// everything the kernel may write is compared.
constexpr std::int32_t kFrames = 261;  // past one chunk of 256, not a multiple of 4
constexpr std::size_t kSlot = 300;

struct Layout {
    const char* what;
    int in[2];   // arena slot of each input; -1: null
    int out[2];  // arena slot of each output; -1: null
    std::int32_t numInputs;
    std::int32_t numOutputs;
    bool nullInputs;
    bool nullOutputs;
    std::size_t shift;  // output 0 starts this many floats into its slot
};

// Slots 0 and 1 hold the input signals; 2 and 3 are spare.
const Layout kLayouts[] = {
    {"two in, two out", {0, 1}, {2, 3}, 2, 2, false, false, 0},
    {"in place", {0, 1}, {0, 1}, 2, 2, false, false, 0},
    {"crossed in place", {0, 1}, {1, 0}, 2, 2, false, false, 0},
    {"output 0 on input 1", {0, 1}, {1, 3}, 2, 2, false, false, 0},
    {"output 0 one frame into input 0", {0, 1}, {0, 3}, 2, 2, false, false, 1},
    {"output 0 three frames into input 0", {0, 1}, {0, 3}, 2, 2, false, false, 3},
    {"output 0 four frames into input 0", {0, 1}, {0, 3}, 2, 2, false, false, 4},
    {"output 0 seven frames into input 0", {0, 1}, {0, 3}, 2, 2, false, false, 7},
    {"output 0 four frames into input 1", {0, 1}, {1, 3}, 2, 2, false, false, 4},
    {"one output", {0, 1}, {2, 3}, 2, 1, false, false, 0},
    {"no outputs", {0, 1}, {2, 3}, 2, 0, false, false, 0},
    {"null output array", {0, 1}, {2, 3}, 2, 2, false, true, 0},
    {"output 0 null", {0, 1}, {-1, 3}, 2, 2, false, false, 0},
    {"output 1 null", {0, 1}, {2, -1}, 2, 2, false, false, 0},
    {"one input", {0, 1}, {2, 3}, 1, 2, false, false, 0},
    {"input 1 null", {0, -1}, {2, 3}, 2, 2, false, false, 0},
    {"null input array", {0, 1}, {2, 3}, 2, 2, true, false, 0},
};

struct Outcome {
    std::vector<std::uint32_t> arena;
    std::vector<std::uint32_t> state;
};

Outcome runLayout(KernelPath path, const Layout& layout, const quarn::CrushSettings& settings) {
    EXPECT_TRUE(quarn::setKernelPathForTesting(path));
    std::vector<float> arena(4 * kSlot, -7.0f);
    const std::vector<float> noise[2] = {testsupport::noise(kSlot, 5u), testsupport::noise(kSlot, 6u)};
    const float gain[2] = {8.0f, 0.9f};
    for (int k = 0; k < 2; ++k)
        for (std::size_t i = 0; i < kSlot; ++i) arena[k * kSlot + i] = gain[k] * noise[k][i];
    float* in[2];
    float* out[2];
    for (int k = 0; k < 2; ++k) {
        in[k] = layout.in[k] < 0 ? nullptr : arena.data() + layout.in[k] * kSlot;
        out[k] = layout.out[k] < 0 ? nullptr : arena.data() + layout.out[k] * kSlot;
    }
    if (out[0] != nullptr) out[0] += layout.shift;
    quarn::CrushState state;
    state.held[0] = 0.25f;
    state.held[1] = -0.5f;
    state.filter[0] = 0.125f;
    state.filter[1] = -1.5e-20f;  // snaps within frames where input 1 is silent
    state.phase = 0.75f;
    const quarn::CrushBuffers buffers{layout.nullInputs ? nullptr : in,
                                      layout.nullOutputs ? nullptr : out, layout.numInputs,
                                      layout.numOutputs};
    {
        mpc::ScopedFpEnvironment flushToZero;  // as in the processing cycle
        quarn::crushBlock(settings, state, buffers, kFrames);
    }
    Outcome o;
    for (float v : arena) o.arena.push_back(comparable(v));
    for (float v : {state.held[0], state.held[1], state.filter[0], state.filter[1], state.phase})
        o.state.push_back(bitsOf(v));
    return o;
}

TEST_F(PathTest, EveryBufferLayoutGivesThePortableBits) {
    const quarn::CrushSettings settingsList[] = {
        quarn::crushSettings(6.5f, 1.7f, 40.0f, 70.0f),
        quarn::crushSettings(12.0f, 1.0f, 100.0f, 100.0f),
    };
    for (const quarn::CrushSettings& settings : settingsList) {
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(layout.what);
            const Outcome reference = runLayout(KernelPath::Portable, layout, settings);
            for (KernelPath path : availablePaths()) {
                if (path == KernelPath::Portable) continue;
                SCOPED_TRACE(quarn::kernelPathName(path));
                const Outcome got = runLayout(path, layout, settings);
                EXPECT_TRUE(got.arena == reference.arena)
                    << "buffers: " << firstDifference(got.arena, reference.arena);
                EXPECT_EQ(got.state, reference.state);
            }
        }
    }
}

// A block of no frames (the effect hands such a count on as it comes)
// writes nothing and leaves the state as it is, on every path and layout.
TEST_F(PathTest, NoFramesChangeNothing) {
    const quarn::CrushSettings settings = quarn::crushSettings(6.5f, 1.7f, 40.0f, 70.0f);
    for (KernelPath path : availablePaths()) {
        SCOPED_TRACE(quarn::kernelPathName(path));
        ASSERT_TRUE(quarn::setKernelPathForTesting(path));
        for (const std::int32_t frames : {0, -1}) {
            std::vector<float> in0(8, 0.5f), in1(8, -0.25f), out0(8, 3.0f), out1(8, 3.0f);
            float* inputs[2] = {in0.data(), in1.data()};
            float* outputs[2] = {out0.data(), out1.data()};
            quarn::CrushState state;
            state.held[0] = 0.25f;
            state.filter[1] = -0.125f;
            state.phase = 0.75f;
            for (std::int32_t outs : {2, 1}) {
                const mpc::ScopedFpEnvironment environment;
                quarn::crushBlock(settings, state, {inputs, outputs, 2, outs}, frames);
            }
            EXPECT_EQ(out0, std::vector<float>(8, 3.0f));
            EXPECT_EQ(out1, std::vector<float>(8, 3.0f));
            EXPECT_EQ(bitsOf(state.held[0]), bitsOf(0.25f));
            EXPECT_EQ(bitsOf(state.held[1]), bitsOf(0.0f));
            EXPECT_EQ(bitsOf(state.filter[0]), bitsOf(0.0f));
            EXPECT_EQ(bitsOf(state.filter[1]), bitsOf(-0.125f));
            EXPECT_EQ(bitsOf(state.phase), bitsOf(0.75f));
        }
    }
}

// A block in segments, each under its own settings, gives the bits of
// crushBlock on each segment in turn, on every path: for the usual layout
// (one run of the vector path) and for others, with a NaN that poisons the
// state in a middle segment, a state poisoned before the first, settings
// that are not finite, segments of no frames and of odd lengths.
TEST_F(PathTest, SegmentsGiveTheBitsOfOneBlockEach) {
    const quarn::CrushSettings settings[] = {
        quarn::crushSettings(6.5f, 1.7f, 40.0f, 70.0f), quarn::crushSettings(12.0f, 1.0f, 100.0f, 100.0f),
        quarn::crushSettings(3.0f, 12.0f, 35.0f, 100.0f), quarn::crushSettings(16.0f, 1.0f, 90.0f, 30.0f)};
    const std::int32_t lengths[] = {0, 5, 0, 16, 1, 37, 4, 3, 64};
    constexpr std::int32_t kTotal = 130;
    struct Case {
        const char* what;
        bool inPlace;
        std::int32_t outputs;
        float poison;            // four inputs in the sixth segment, when not 0
        bool poisonedState;      // an infinite filter value to start from
        bool infiniteSettings;   // in the fourth segment
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"two in, two out", false, 2, 0.0f, false, false},
        {"in place", true, 2, 0.0f, false, false},
        {"one output", false, 1, 0.0f, false, false},
        {"a NaN in the sixth segment", false, 2, std::nanf(""), false, false},
        {"an infinity in the sixth segment", false, 2, -inf, false, false},
        {"a poisoned state", false, 2, 0.0f, true, false},
        {"infinite settings", false, 2, 0.0f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<quarn::CrushSegment> segments;
        for (std::size_t k = 0; k < sizeof lengths / sizeof lengths[0]; ++k)
            segments.push_back({settings[k % 4], lengths[k]});
        if (c.infiniteSettings) segments[3].settings.coeff = inf;
        const auto run = [&](KernelPath path, bool inSegments) {
            EXPECT_TRUE(quarn::setKernelPathForTesting(path));
            std::vector<float> x0 = testsupport::noise(kTotal, 7u), x1 = testsupport::noise(kTotal, 8u);
            for (float& v : x0) v *= 4.0f;
            if (c.poison != 0.0f) {  // long enough for the sample-and-hold to take it
                for (std::size_t k = 30; k < 34; ++k) x1[k] = c.poison;
            }
            std::vector<float> y0(kTotal, -9.0f), y1(kTotal, -9.0f);
            float* in[2] = {x0.data(), x1.data()};
            float* out[2] = {c.inPlace ? x0.data() : y0.data(), c.inPlace ? x1.data() : y1.data()};
            quarn::CrushState state;
            state.held[1] = 0.5f;
            state.filter[0] = -0.25f;
            state.phase = 0.5f;
            if (c.poisonedState) state.filter[1] = inf;
            const mpc::ScopedFpEnvironment environment;
            if (inSegments) {
                quarn::crushSegments(segments.data(), static_cast<std::int32_t>(segments.size()), state,
                                     {in, out, 2, c.outputs});
            } else {
                std::int32_t at = 0;
                for (const quarn::CrushSegment& segment : segments) {
                    float* pieceIn[2] = {in[0] + at, in[1] + at};
                    float* pieceOut[2] = {out[0] + at, out[1] + at};
                    quarn::crushBlock(segment.settings, state, {pieceIn, pieceOut, 2, c.outputs}, segment.frames);
                    at += segment.frames;
                }
            }
            std::vector<std::uint32_t> bits;
            for (const std::vector<float>* v : {&x0, &x1, &y0, &y1})
                for (float f : *v) bits.push_back(comparable(f));
            for (float f : {state.held[0], state.held[1], state.filter[0], state.filter[1], state.phase})
                bits.push_back(bitsOf(f));
            return bits;
        };
        const std::vector<std::uint32_t> reference = run(KernelPath::Portable, false);
        for (KernelPath path : availablePaths()) {
            SCOPED_TRACE(quarn::kernelPathName(path));
            EXPECT_TRUE(run(path, true) == reference);
            EXPECT_TRUE(run(path, false) == reference);
        }
    }
}

// --- The snap --------------------------------------------------------------------------

class SnapTest : public PathTest, public ::testing::WithParamInterface<KernelPath> {};

// Filter coefficient 0.5, held values 0: y = 0.5 * filter state, exactly.
quarn::CrushSettings halving() {
    quarn::CrushSettings s{};
    s.factor = 1.0f;
    s.steps = 128.0f;
    s.coeff = 0.5f;
    s.wet = 1.0f;
    s.dry = 0.0f;
    return s;
}

quarn::CrushState stateAfterOneFrame(float filter0, float filter1, float out[2]) {
    quarn::CrushState state;
    state.filter[0] = filter0;
    state.filter[1] = filter1;
    float* outputs[2] = {&out[0], &out[1]};
    const quarn::CrushBuffers silent{nullptr, outputs, 0, 2};
    mpc::ScopedFpEnvironment flushToZero;
    quarn::crushBlock(halving(), state, silent, 1);
    return state;
}

TEST_P(SnapTest, FilterStateBelow1e20BecomesExactlyPositiveZero) {
    ASSERT_TRUE(quarn::setKernelPathForTesting(GetParam()));
    float out[2] = {-1.0f, -1.0f};
    // y = +-0.75e-20: below 1e-20 in magnitude, so exactly +0.0 (a -0.0 would not do).
    quarn::CrushState state = stateAfterOneFrame(1.5e-20f, -1.5e-20f, out);
    EXPECT_EQ(bitsOf(state.filter[0]), 0u);
    EXPECT_EQ(bitsOf(state.filter[1]), 0u);
    EXPECT_EQ(bitsOf(out[0]), 0u);
    EXPECT_EQ(bitsOf(out[1]), 0u);
    // One channel only: the other keeps its value.
    state = stateAfterOneFrame(1.5e-20f, 0.5f, out);
    EXPECT_EQ(bitsOf(state.filter[0]), 0u);
    EXPECT_EQ(state.filter[1], 0.25f);
    // y = +-1e-20 exactly is not below it and stays.
    state = stateAfterOneFrame(2e-20f, -2e-20f, out);
    EXPECT_EQ(state.filter[0], 1e-20f);
    EXPECT_EQ(state.filter[1], -1e-20f);
    EXPECT_EQ(out[0], 1e-20f);
}

// At mix 100 with silent input every output sample is the filter state.
TEST_P(SnapTest, SilenceAfterLoudInputEndsInExactZeros) {
    ASSERT_TRUE(quarn::setKernelPathForTesting(GetParam()));
    quarn::QUARNCrush fx;
    fx.setParameterPlain(quarn::QUARNCrush::kDownsample, 1.0f);
    fx.setParameterPlain(quarn::QUARNCrush::kTone, 10.0f);  // c = 0.02: the slowest decay
    std::vector<float> in[2] = {std::vector<float>(512, 0.9f), std::vector<float>(512, -0.7f)};
    std::vector<float> out[2] = {std::vector<float>(512), std::vector<float>(512)};
    float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    const mpc::AudioBlock block{inputs, outputs, 512};
    fx.processBlock(block, mpc::TransportInfo{});
    for (int k = 0; k < 2; ++k) in[k].assign(512, 0.0f);
    int blocks = 0;
    while ((out[0].back() != 0.0f || out[1].back() != 0.0f) && blocks < 100) {
        fx.processBlock(block, mpc::TransportInfo{});
        ++blocks;
        for (int k = 0; k < 2; ++k) {
            for (float v : out[k])
                ASSERT_TRUE(bitsOf(v) == 0u || std::fabs(v) >= 1e-20f) << v;  // never in between
        }
    }
    ASSERT_LT(blocks, 100) << "the filter never reached 0";
    fx.processBlock(block, mpc::TransportInfo{});
    for (int k = 0; k < 2; ++k)
        for (float v : out[k]) ASSERT_EQ(bitsOf(v), 0u);
}

// After a snap the channel goes on from exactly 0, not from the value that
// snapped: fma(c, held - 0, 0) = c * held, rounded once. With c = 0.75 and
// held = (2^23 - 1) / 2^15 that product is a tie, rounded to even; a
// leftover 0.375e-20 from before the snap would tip it the other way.
TEST_P(SnapTest, SnappedChannelGoesOnFromExactZero) {
    ASSERT_TRUE(quarn::setKernelPathForTesting(GetParam()));
    quarn::CrushSettings settings{};
    settings.factor = 1.0f;  // every frame captures
    settings.steps = 32768.0f;
    settings.coeff = 0.75f;
    settings.wet = 1.0f;
    settings.dry = 0.0f;
    const float tie = 8388607.0f / 32768.0f;
    const float expected = 0.75f * tie;
    ASSERT_NE(static_cast<double>(expected), 0.75 * static_cast<double>(tie));  // rounded
    ASSERT_NE(std::fma(0.75f, tie, 1e-20f), expected);                          // a tie
    for (bool bothSnap : {false, true}) {
        SCOPED_TRACE(bothSnap ? "both channels snap" : "channel 0 snaps");
        float in0[2] = {0.0f, tie};
        float in1[2] = {bothSnap ? 0.0f : 0.5f, bothSnap ? tie : 0.5f};
        float out0[2];
        float out1[2];
        float* inputs[2] = {in0, in1};
        float* outputs[2] = {out0, out1};
        quarn::CrushState state;
        state.filter[0] = 1.5e-20f;
        state.filter[1] = bothSnap ? -1.5e-20f : 0.5f;
        mpc::ScopedFpEnvironment flushToZero;
        quarn::crushBlock(settings, state, {inputs, outputs, 2, 2}, 2);
        EXPECT_EQ(bitsOf(out0[0]), 0u);
        EXPECT_EQ(out0[1], expected);
        EXPECT_EQ(state.filter[0], expected);
        EXPECT_EQ(out1[1], bothSnap ? expected : 0.5f);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SnapTest, ::testing::ValuesIn(availablePaths()),
                         [](const ::testing::TestParamInfo<KernelPath>& info) {
                             std::string name = quarn::kernelPathName(info.param);
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
