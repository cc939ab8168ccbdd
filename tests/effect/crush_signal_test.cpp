// Audio behaviour of the crusher: quantizer, sample-and-hold, tone filter,
// mix, and how its state runs from block to block. The effect is driven
// through its processing cycle; what concerns the signal state itself is
// checked on the kernel.
#include "crush_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using crushtest::Rig;
using crushtest::Stereo;
using quarn::QUARNCrush;
using testsupport::bitsOf;
using testsupport::noiseBlock;
using testsupport::sameBits;
using testsupport::slice;

// --- Quantizer ------------------------------------------------------------------

struct QuantizeCase {
    const char* name;
    float bits;
    std::vector<float> in;
    std::vector<float> expected;
    bool exact;  // whole bit depths give exact powers of two
};
void PrintTo(const QuantizeCase& c, std::ostream* os) { *os << c.name; }

class Quantize : public ::testing::TestWithParam<QuantizeCase> {};

// Downsample 1, tone 100, mix 100: the output is the quantized input.
TEST_P(Quantize, RoundsToTheGridOfTheBitDepth) {
    const QuantizeCase& c = GetParam();
    Rig rig;
    rig.set(c.bits, 1.0f, 100.0f, 100.0f);
    Stereo in;
    in.ch[0] = c.in;
    for (float x : c.in) in.ch[1].push_back(-x);
    const Stereo out = rig.run(in);
    for (std::size_t i = 0; i < c.in.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << ", input " << c.in[i]);
        if (c.exact) {
            EXPECT_EQ(out.ch[0][i], c.expected[i]);
            EXPECT_EQ(out.ch[1][i], -c.expected[i]);
        } else {
            EXPECT_FLOAT_EQ(out.ch[0][i], c.expected[i]);
            EXPECT_FLOAT_EQ(out.ch[1][i], -c.expected[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crusher, Quantize,
    ::testing::Values(
        // One step per unit; halves round away from zero; no limit to [-1, 1].
        QuantizeCase{"Bits1", 1.0f, {0.3f, 0.5f, -0.5f, 0.7f, 1.6f}, {0.0f, 1.0f, -1.0f, 1.0f, 2.0f}, true},
        QuantizeCase{"Bits16", 16.0f, {0.1f}, {3277.0f / 32768.0f}, true},
        QuantizeCase{"Bits8", 8.0f, {0.3f}, {38.0f / 128.0f}, true},
        // 2^1.5 steps: the bit depth is not rounded to a whole number.
        QuantizeCase{"Bits2_5", 2.5f, {0.3f, 0.6f}, {0.35355339f, 0.70710678f}, false}),
    [](const testing::TestParamInfo<QuantizeCase>& info) { return std::string(info.param.name); });

// --- Sample-and-hold ----------------------------------------------------------------

// A rising ramp on the quantizer grid: with tone 100 and mix 100 a frame that
// captures outputs its own input, a holding frame repeats an earlier one.
Stereo ramp(std::size_t frames) {
    Stereo in(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        in.ch[0][i] = static_cast<float>(i + 1) / 64.0f;
        in.ch[1][i] = -static_cast<float>(i + 1) / 32.0f;
    }
    return in;
}

std::vector<int> captureFrames(const Stereo& in, const Stereo& out) {
    std::vector<int> frames;
    for (std::size_t i = 0; i < in.frames(); ++i) {
        const bool left = out.ch[0][i] == in.ch[0][i];
        const bool right = out.ch[1][i] == in.ch[1][i];
        EXPECT_EQ(left, right) << "channels disagree at frame " << i;
        if (left) frames.push_back(static_cast<int>(i));
    }
    return frames;
}

struct CaptureCase {
    const char* name;
    float factor;
    std::vector<int> captures;  // within the first 16 frames
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class Capture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Capture, FramesAfterAReset) {
    const CaptureCase& c = GetParam();
    Rig rig;
    rig.set(16.0f, c.factor, 100.0f, 100.0f);
    ASSERT_EQ(rig.fx.parameterPlainValue(QUARNCrush::kDownsample), c.factor);
    const Stereo in = ramp(16);
    const Stereo out = rig.run(in);
    EXPECT_EQ(captureFrames(in, out), c.captures);
    // Until the first capture the held value is the reset value 0.
    for (int i = 0; i < c.captures.front(); ++i) {
        EXPECT_EQ(out.ch[0][static_cast<std::size_t>(i)], 0.0f) << "frame " << i;
        EXPECT_EQ(out.ch[1][static_cast<std::size_t>(i)], 0.0f) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crusher, Capture,
    ::testing::Values(
        CaptureCase{"Factor1", 1.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        CaptureCase{"Factor3", 3.0f, {2, 5, 8, 11, 14}},
        CaptureCase{"Factor1_5", 1.5f, {1, 2, 4, 5, 7, 8, 10, 11, 13, 14}},
        CaptureCase{"Factor2_5", 2.5f, {2, 4, 7, 9, 12, 14}}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

// The phase is not wrapped into the new range: after 40 frames of factor 64
// it runs 37, 34, ..., 1 at factor 4, capturing every frame until then.
TEST(CrusherSampleAndHold, LoweredFactorCapturesUntilThePhaseFallsBelowIt) {
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 19, 23, 27, 31, 35, 39};
    const Stereo in = ramp(40);

    quarn::CrushState state;
    const Stereo quiet = crushtest::crush(quarn::crushSettings(16.0f, 64.0f, 100.0f, 100.0f), state,
                                          Stereo(40, 0.25f));
    EXPECT_EQ(state.phase, 40.0f);  // no capture yet
    EXPECT_EQ(quiet.ch[0].back(), 0.0f);
    EXPECT_EQ(captureFrames(in, crushtest::crush(quarn::crushSettings(16.0f, 4.0f, 100.0f, 100.0f),
                                                 state, in)),
              expected);

    // The effect keeps its phase across the parameter change.
    Rig rig;
    rig.set(16.0f, 64.0f, 100.0f, 100.0f);
    rig.run(Stereo(40, 0.25f));
    rig.fx.setParameterPlain(QUARNCrush::kDownsample, 4.0f);
    EXPECT_EQ(captureFrames(in, rig.run(in)), expected);
}

// --- Tone filter ----------------------------------------------------------------------

struct ToneCase {
    float tone;
    float coeff;
    bool exact;
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << "tone " << c.tone; }

class Tone : public ::testing::TestWithParam<ToneCase> {};

// From zero state with held value 1 the first filter step outputs c itself.
TEST_P(Tone, FirstStepFromZeroIsTheCoefficient) {
    const ToneCase& c = GetParam();
    Rig rig;
    rig.set(16.0f, 1.0f, c.tone, 100.0f);
    const Stereo out = rig.run(Stereo(1, 1.0f));
    const float direct = quarn::crushSettings(16.0f, 1.0f, c.tone, 100.0f).coeff;
    if (c.exact) {
        EXPECT_EQ(out.ch[0][0], c.coeff);
        EXPECT_EQ(out.ch[1][0], c.coeff);
        EXPECT_EQ(direct, c.coeff);
    } else {
        EXPECT_FLOAT_EQ(out.ch[0][0], c.coeff);
        EXPECT_FLOAT_EQ(out.ch[1][0], c.coeff);
        EXPECT_FLOAT_EQ(direct, c.coeff);
    }
}

INSTANTIATE_TEST_SUITE_P(Crusher, Tone,
                         ::testing::Values(ToneCase{0.0f, 0.02f, true}, ToneCase{10.0f, 0.02f, true},
                                           ToneCase{15.0f, 0.0225f, false}, ToneCase{50.0f, 0.25f, true},
                                           ToneCase{100.0f, 1.0f, true}),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                             return "Tone" + std::to_string(static_cast<int>(info.param.tone));
                         });

TEST(CrusherTone, ToneZeroReaches99PercentOnFrame228) {
    Rig rig;
    rig.set(16.0f, 1.0f, 0.0f, 100.0f);
    const Stereo out = rig.run(Stereo(400, 1.0f));
    for (int k = 0; k < 2; ++k) {
        std::size_t first = 0;
        while (first < out.frames() && out.ch[k][first] < 0.99f) ++first;
        EXPECT_EQ(first + 1, 228u) << "channel " << k;
    }
}

// --- Mix -------------------------------------------------------------------------

class Mix : public ::testing::TestWithParam<float> {};

// The filter does not depend on the mix: a twin at mix 100 shows the wet
// signal y, against which the mixed output is checked exactly. Both then
// carry the same state into the next block.
TEST_P(Mix, BlendsDryInputAndFilterOutput) {
    const float mix = GetParam();
    Rig rig;
    Rig wet;
    rig.set(5.5f, 2.5f, 50.0f, mix);
    wet.set(5.5f, 2.5f, 50.0f, 100.0f);
    const Stereo in = noiseBlock(333, 11);
    const Stereo out = rig.run(in);
    const Stereo y = wet.run(in);

    for (int k = 0; k < 2; ++k) {
        for (std::size_t i = 0; i < in.frames(); ++i) {
            const float x = in.ch[k][i];
            float expected = 0.5f * x + 0.5f * y.ch[k][i];  // mix 50: both halves exact, one rounding
            if (mix == 0.0f) expected = x;
            if (mix == 100.0f) expected = y.ch[k][i];
            ASSERT_EQ(bitsOf(out.ch[k][i]), bitsOf(expected)) << "channel " << k << " frame " << i;
        }
    }

    rig.fx.setParameterPlain(QUARNCrush::kMix, 100.0f);
    const Stereo next = noiseBlock(64, 12);
    EXPECT_EQ(rig.run(next), wet.run(next));
}

INSTANTIATE_TEST_SUITE_P(Crusher, Mix, ::testing::Values(0.0f, 50.0f, 100.0f),
                         [](const testing::TestParamInfo<float>& info) {
                             return "Mix" + std::to_string(static_cast<int>(info.param));
                         });

// Mix 0 passes the input through bit for bit, including values far outside [-1, 1].
TEST(CrusherMix, ZeroIsTheInputWhateverTheOtherSettings) {
    Rig rig;
    rig.set(1.0f, 7.3f, 0.0f, 0.0f);
    Stereo in = noiseBlock(500, 5);
    in.ch[0][3] = 1e30f;
    in.ch[1][4] = -3.5e-38f;
    EXPECT_EQ(rig.run(in), in);
}

// --- Channels and buffers -----------------------------------------------------------

// The kernel with one output channel writes only channel 0; channel 1 keeps
// its state, and the shared phase runs on as in stereo.
TEST(CrusherChannels, OneOutputWritesOnlyChannelZeroAndThePhaseAdvances) {
    const quarn::CrushSettings settings = quarn::crushSettings(6.0f, 2.5f, 60.0f, 60.0f);
    const Stereo in = noiseBlock(101, 3);
    quarn::CrushState mono;
    quarn::CrushState stereo;
    Stereo out(101, 7.0f);
    crushtest::crush(settings, mono, in, out, 1);
    const Stereo expected = crushtest::crush(settings, stereo, in);

    EXPECT_TRUE(sameBits(out.ch[0], expected.ch[0]));
    EXPECT_TRUE(sameBits(out.ch[1], std::vector<float>(101, 7.0f)));
    EXPECT_EQ(mono.phase, stereo.phase);
    EXPECT_EQ(mono.held[0], stereo.held[0]);
    EXPECT_EQ(mono.filter[0], stereo.filter[0]);
    EXPECT_EQ(mono.held[1], 0.0f);
    EXPECT_EQ(mono.filter[1], 0.0f);
}

// Without an output array the block has no output channels: only the shared
// phase runs on, the channels keep their held values and filter states. The
// kernel shows it on the state, the effect on the block after.
TEST(CrusherChannels, NoOutputArrayAdvancesOnlyThePhase) {
    Rig rig;
    rig.set(6.0f, 2.5f, 60.0f, 60.0f);
    const quarn::CrushSettings settings = rig.settings();
    const Stereo first = noiseBlock(64, 2);
    const Stereo skipped = noiseBlock(101, 3);
    const Stereo next = noiseBlock(64, 4);

    quarn::CrushState state;
    quarn::CrushState running;
    crushtest::crush(settings, state, first);
    crushtest::crush(settings, running, first);
    const quarn::CrushState before = state;
    Stereo untouched(101);
    crushtest::crush(settings, state, skipped, untouched, 0);
    crushtest::crush(settings, running, skipped);
    EXPECT_EQ(state.phase, running.phase);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(state.held[k], before.held[k]);
        EXPECT_EQ(state.filter[k], before.filter[k]);
    }
    const Stereo expected = crushtest::crush(settings, state, next);
    ASSERT_NE(expected, crushtest::crush(settings, running, next));  // the case tells them apart

    rig.run(first);
    Stereo in = skipped;
    float* inputs[2] = {in.ch[0].data(), in.ch[1].data()};
    rig.process(inputs, nullptr, in.frames());
    EXPECT_EQ(rig.run(next), expected);
}

class NullOutputChannel : public ::testing::TestWithParam<int> {};

// A missing output buffer of a processed channel is not written, but that
// channel's state runs on as if the buffer had been there.
TEST_P(NullOutputChannel, IsSkippedAndItsStateStillAdvances) {
    const int missing = GetParam();
    const int other = 1 - missing;
    Rig rig;
    Rig reference;
    rig.set(7.5f, 3.0f, 35.0f, 80.0f);
    reference.set(7.5f, 3.0f, 35.0f, 80.0f);

    Stereo in = noiseBlock(200, 9);
    Stereo out(200);
    const Stereo expected = reference.run(in);
    float* inputs[2] = {in.ch[0].data(), in.ch[1].data()};
    float* outputs[2] = {out.ch[0].data(), out.ch[1].data()};
    outputs[missing] = nullptr;
    rig.process(inputs, outputs, 200);
    EXPECT_TRUE(sameBits(out.ch[other], expected.ch[other]));

    const Stereo next = noiseBlock(64, 10);
    EXPECT_EQ(rig.run(next), reference.run(next));
}

INSTANTIATE_TEST_SUITE_P(Crusher, NullOutputChannel, ::testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Channel" + std::to_string(info.param);
                         });

TEST(CrusherChannels, InPlaceBuffersGiveTheSameOutput) {
    Rig inPlace;
    Rig separate;
    inPlace.set(9.0f, 1.5f, 70.0f, 30.0f);
    separate.set(9.0f, 1.5f, 70.0f, 30.0f);
    Stereo io = noiseBlock(257, 21);
    const Stereo expected = separate.run(io);
    float* buffers[2] = {io.ch[0].data(), io.ch[1].data()};
    inPlace.process(buffers, buffers, 257);
    EXPECT_EQ(io, expected);
}

// After the filter was driven, missing inputs are silence: the held values
// drop to 0 and the output decays until the 1e-20 snap makes it exactly 0,
// where it stays.
TEST(CrusherChannels, MissingInputsDecayToExactZero) {
    Rig rig;
    rig.set(16.0f, 4.0f, 0.0f, 100.0f);
    const Stereo driven = rig.run(Stereo(400, 0.8f));
    ASSERT_GT(driven.ch[0].back(), 0.5f);

    Stereo out(4096, -1.0f);
    float* outputs[2] = {out.ch[0].data(), out.ch[1].data()};
    rig.process(nullptr, outputs, 4096);

    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(testing::Message() << "channel " << k);
        std::size_t firstZero = out.frames();
        for (std::size_t i = 0; i < out.frames(); ++i) {
            const float y = out.ch[k][i];
            // Frame 3 at the latest captures the silence; from then on y only falls.
            if (i > 3) {
                ASSERT_LE(y, out.ch[k][i - 1]) << "frame " << i;
            }
            if (y == 0.0f && firstZero == out.frames()) firstZero = i;
            if (firstZero == out.frames()) {
                ASSERT_GE(y, 1e-20f) << "frame " << i;
            } else {
                ASSERT_EQ(bitsOf(y), 0u) << "frame " << i;
            }
        }
        ASSERT_LT(firstZero, out.frames());
        ASSERT_GT(firstZero, 0u);
        // The last non-zero value was one 2 % step away from falling below 1e-20.
        EXPECT_LT(out.ch[k][firstZero - 1] * 0.98f, 1e-20f);
    }

    rig.process(nullptr, outputs, 64);
    EXPECT_EQ(slice(out, 0, 64), Stereo(64)) << "the state is exactly 0";
}

// --- State from block to block -------------------------------------------------------

class BlockSplit : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockSplit, GivesTheSameOutputAsOneBlock) {
    Rig whole;
    Rig split;
    whole.set(3.7f, 5.25f, 15.0f, 70.0f);
    split.set(3.7f, 5.25f, 15.0f, 70.0f);
    const Stereo in = noiseBlock(1000, 77);
    EXPECT_EQ(split.runInBlocks(in, GetParam()), whole.run(in));
}

INSTANTIATE_TEST_SUITE_P(Crusher, BlockSplit, ::testing::Values(1u, 7u, 128u, 333u));

TEST(CrusherState, ProgramSelectionBetweenBlocksStartsTheNextFromZero) {
    const Stereo first = noiseBlock(301, 1);
    const Stereo next = noiseBlock(129, 2);
    Rig rig;
    Rig valuesOnly;  // the program's values without the selection
    rig.set(5.0f, 2.5f, 40.0f, 100.0f);
    valuesOnly.set(5.0f, 2.5f, 40.0f, 100.0f);
    rig.run(first);
    valuesOnly.run(first);
    rig.fx.setProgram(3);
    valuesOnly.set(4.0f, 12.0f, 35.0f, 100.0f);

    Rig fresh;
    fresh.fx.setProgram(3);
    const Stereo expected = fresh.run(next);
    EXPECT_EQ(rig.run(next), expected);
    EXPECT_NE(valuesOnly.run(next), expected) << "the state before the selection shows";
}

TEST(CrusherState, ParameterChangeBetweenBlocksAppliesFromTheNextFrameOnAndResetsNothing) {
    Rig rig;
    Rig wet;
    rig.set(4.0f, 3.0f, 50.0f, 0.0f);
    wet.set(4.0f, 3.0f, 50.0f, 100.0f);
    const Stereo first = noiseBlock(100, 31);
    EXPECT_EQ(rig.run(first), first);
    wet.run(first);

    rig.fx.setParameterPlain(QUARNCrush::kMix, 100.0f);
    const Stereo second = noiseBlock(100, 32);
    EXPECT_EQ(rig.run(second), wet.run(second));
}

// The mix flips between 0 and 100 from another thread while blocks run. The
// filter does not depend on the mix, so every block must be wholly dry or
// wholly wet: the values are read once per block.
TEST(CrusherState, ParameterChangeDuringABlockLeavesTheRestOfTheBlockUnchanged) {
    Rig rig;
    Rig wet;
    rig.set(6.0f, 2.0f, 30.0f, 100.0f);
    wet.set(6.0f, 2.0f, 30.0f, 100.0f);

    std::atomic<bool> done{false};
    std::thread flipper([&] {
        bool dry = false;
        while (!done.load(std::memory_order_relaxed)) {
            rig.fx.setNormalized(QUARNCrush::kMix, dry ? 0.0f : 1.0f);
            dry = !dry;
        }
    });

    int dryBlocks = 0;
    int wetBlocks = 0;
    bool mixed = false;
    for (std::uint32_t b = 0; b < 200 && !mixed; ++b) {
        const Stereo in = noiseBlock(2048, 100 + b);
        const Stereo out = rig.run(in);
        const Stereo y = wet.run(in);
        if (out == in) {
            ++dryBlocks;
        } else if (out == y) {
            ++wetBlocks;
        } else {
            mixed = true;
        }
    }
    done = true;
    flipper.join();
    EXPECT_FALSE(mixed) << "a block mixed two parameter values (" << dryBlocks << " dry and "
                        << wetBlocks << " wet blocks before it)";
}

// --- Non-finite input -------------------------------------------------------------------

struct PoisonCase {
    const char* name;
    float value;
    int channel;
};
void PrintTo(const PoisonCase& c, std::ostream* os) { *os << c.name; }

class Poison : public ::testing::TestWithParam<PoisonCase> {};

// The block with the poison is lost from it on; the next one starts from the
// zero state, as in a fresh instance.
TEST_P(Poison, SpoilsOnlyItsOwnBlock) {
    const PoisonCase& c = GetParam();
    Rig rig;
    Rig clean;
    Rig fresh;
    rig.set(12.0f, 3.0f, 50.0f, 60.0f);
    clean.set(12.0f, 3.0f, 50.0f, 60.0f);
    fresh.set(12.0f, 3.0f, 50.0f, 60.0f);

    const Stereo first = noiseBlock(200, 41);
    EXPECT_EQ(rig.run(first), clean.run(first));

    // Three poisoned frames in a row: with factor 3 one of them is captured.
    const Stereo second = noiseBlock(50, 42);
    Stereo poisoned = second;
    for (std::size_t i = 20; i < 23; ++i) poisoned.ch[c.channel][i] = c.value;
    const Stereo out = rig.run(poisoned);
    const Stereo expected = clean.run(second);
    EXPECT_EQ(slice(out, 0, 20), slice(expected, 0, 20)) << "frames before the poison are as usual";

    const Stereo third = noiseBlock(300, 43);
    EXPECT_EQ(rig.run(third), fresh.run(third));
}

INSTANTIATE_TEST_SUITE_P(
    Crusher, Poison,
    ::testing::Values(PoisonCase{"NaNLeft", std::numeric_limits<float>::quiet_NaN(), 0},
                      PoisonCase{"NaNRight", std::numeric_limits<float>::quiet_NaN(), 1},
                      PoisonCase{"InfLeft", std::numeric_limits<float>::infinity(), 0},
                      PoisonCase{"MinusInfRight", -std::numeric_limits<float>::infinity(), 1}),
    [](const testing::TestParamInfo<PoisonCase>& info) { return std::string(info.param.name); });

}  // namespace
