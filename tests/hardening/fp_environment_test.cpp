// The floating-point environment processing runs in, whatever the host's:
// round-to-nearest, subnormals flushed (inputs too, on every target), and the
// host's environment back after every block.
#include "kernel_paths.h"

#include "bits.h"
#include "fp_environment.h"
#include "quarn_crush.h"
#include "recording_effect.h"
#include "signals.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Fp = mpc::ScopedFpEnvironment;
using testsupport::Stereo;

struct Mode {
    const char* name;
    int mode;
};

const Mode kModes[] = {
    {"to nearest", FE_TONEAREST},
    {"toward zero", FE_TOWARDZERO},
    {"upward", FE_UPWARD},
    {"downward", FE_DOWNWARD},
};

// Sets the host's rounding mode for a scope.
class HostRounding {
public:
    explicit HostRounding(int mode) : saved_(std::fegetround()) { ok_ = std::fesetround(mode) == 0; }
    ~HostRounding() { std::fesetround(saved_); }
    HostRounding(const HostRounding&) = delete;
    HostRounding& operator=(const HostRounding&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_;
    bool ok_ = false;
};

// The register's control bits, without the status flags that any arithmetic sets.
#if defined(__x86_64__)
constexpr Fp::Word kControlBits = ~Fp::Word{0x3F};  // exception flags
#else
constexpr Fp::Word kControlBits = ~Fp::Word{0xF000009F};  // NZCV, cumulative exception flags
#endif

TEST(FpEnvironment, ProcessingRunsInItsOwnWordAndTheHostsComesBackOnEveryExit) {
    for (const Mode& m : kModes) {
        for (const bool throws : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (throws ? ", process throws" : ""));
            HostRounding rounding(m.mode);
            ASSERT_TRUE(rounding.ok());
            testsupport::RecordingEffect effect;
            Fp::Word inside = 0;
            effect.onProcess = [&](testsupport::RecordingEffect&, mpc::ProcessContext&) {
                inside = Fp::read();
                if (throws) throw std::runtime_error("effect failed");
            };
            std::vector<float> left(16, 0.5f), right(16, 0.5f);
            float* io[2] = {left.data(), right.data()};
            const Fp::Word host = Fp::read();
            effect.processBlock({io, io, 16}, mpc::TransportInfo{});

            EXPECT_EQ(inside & kControlBits, Fp::processingWord(host) & kControlBits);
            EXPECT_EQ(inside & Fp::kRoundingBits, 0u) << "round to nearest";
            EXPECT_NE(inside & Fp::kFlushBit, 0u);
#if defined(__x86_64__)
            EXPECT_NE(inside & Fp::kDenormalsAreZeroBit, 0u);
            EXPECT_EQ(inside & Fp::kExceptionMaskBits, Fp::kExceptionMaskBits);
#endif
            EXPECT_EQ(Fp::read(), host);
            EXPECT_EQ(std::fegetround(), m.mode);
        }
    }
}

// Settings that show the host's mode: the first two are where it was seen
// (1 bit, factor 1, tone 100; and an input of -39.5 at 1 bit).
struct Settings {
    const char* what;
    float bits, downsample, tone, mix;
};

const Settings kSettings[] = {
    {"1 bit, factor 1, tone 100, mix 100", 1.0f, 1.0f, 100.0f, 100.0f},
    {"8 bit, factor 2, tone 80", 8.0f, 2.0f, 80.0f, 100.0f},
    {"fractional, mix 55", 12.3f, 3.7f, 15.0f, 55.0f},
    {"16 bit, tone 0, mix 30", 16.0f, 64.0f, 0.0f, 30.0f},
};

// Loud noise with halves (-39.5 among them), a step and quiet noise: values
// whose rounding depends on the mode.
Stereo testSignal(std::size_t frames) {
    Stereo s = testsupport::noiseBlock(frames, 77);
    for (std::size_t i = 0; i < frames; ++i) {
        s.ch[0][i] = std::floor(s.ch[0][i] * 80.0f) + 0.5f;
        s.ch[1][i] = i < frames / 2 ? 0.3f : s.ch[1][i] * (1.0f / 4096.0f);
    }
    s.ch[0][0] = -39.5f;
    return s;
}

// Blocks of 300 frames through the core's processing cycle, in the host
// rounding mode `mode`. The parameters are set before the mode changes: only
// processing is under test.
Stereo render(const Settings& s, const Stereo& input, int mode) {
    quarn::QUARNCrush crush;
    crush.setParameterPlain(quarn::QUARNCrush::kBits, s.bits);
    crush.setParameterPlain(quarn::QUARNCrush::kDownsample, s.downsample);
    crush.setParameterPlain(quarn::QUARNCrush::kTone, s.tone);
    crush.setParameterPlain(quarn::QUARNCrush::kMix, s.mix);
    crush.setSampleRate(44100.0);
    crush.setBlockSize(512);
    crush.resume();
    HostRounding rounding(mode);
    EXPECT_TRUE(rounding.ok());
    Stereo io = input;
    for (std::size_t done = 0; done < io.frames(); done += 300) {
        const std::size_t n = std::min<std::size_t>(300, io.frames() - done);
        float* ch[2] = {io.ch[0].data() + done, io.ch[1].data() + done};
        crush.processBlock({ch, ch, static_cast<std::int32_t>(n)}, mpc::TransportInfo{});
        EXPECT_EQ(std::fegetround(), mode);
    }
    return io;
}

TEST(FpEnvironment, EveryHostRoundingModeGivesTheRoundToNearestOutputOnEveryPath) {
    const Stereo input = testSignal(901);
    for (const quarn::KernelPath path : hardening::availablePaths()) {
        hardening::OnPath onPath(path);
        ASSERT_TRUE(onPath.ok());
        for (const Settings& s : kSettings) {
            const Stereo nearest = render(s, input, FE_TONEAREST);
            for (const Mode& m : kModes) {
                SCOPED_TRACE(std::string(quarn::kernelPathName(path)) + ", " + s.what + ", " + m.name);
                EXPECT_TRUE(render(s, input, m.mode) == nearest);
            }
        }
    }
}

// ARM's flush-to-zero mode reads a subnormal input as a zero of its sign;
// x86-64 does the same with denormals-are-zero. So on every target and path
// a subnormal input gives the bits that a signed zero gives in its place.
TEST(FpEnvironment, SubnormalInputsGiveWhatSignedZerosGiveOnEveryPath) {
    const std::size_t frames = 600;
    Stereo subnormal = testsupport::noiseBlock(frames, 31);
    for (std::size_t i = 0; i < frames; ++i) {
        subnormal.ch[0][i] *= 1.17549435e-38f;  // 2^-126: subnormal, both signs
        if (i % 3 != 0) subnormal.ch[1][i] *= 0.9f;  // a signal with every third frame subnormal
        else subnormal.ch[1][i] *= 1.17549435e-38f;
    }
    subnormal.ch[0][1] = -1e-45f;
    subnormal.ch[0][2] = 1e-45f;
    Stereo zeros = subnormal;
    std::size_t count = 0;
    for (auto& ch : zeros.ch) {
        for (float& x : ch) {
            if (x != 0.0f && std::fabs(x) < 1.17549435e-38f) {
                x = std::copysign(0.0f, x);
                ++count;
            }
        }
    }
    ASSERT_GT(count, frames);

    const Settings settings[] = {
        {"mix 100", 8.0f, 1.0f, 80.0f, 100.0f},
        {"mix 50", 12.0f, 2.5f, 40.0f, 50.0f},
        {"mix 25", 4.0f, 3.0f, 100.0f, 25.0f},
        {"mix 0", 8.0f, 2.0f, 80.0f, 0.0f},
    };
    for (const quarn::KernelPath path : hardening::availablePaths()) {
        hardening::OnPath onPath(path);
        ASSERT_TRUE(onPath.ok());
        for (const Settings& s : settings) {
            SCOPED_TRACE(std::string(quarn::kernelPathName(path)) + ", " + s.what);
            const Stereo fromZeros = render(s, zeros, FE_TONEAREST);
            const Stereo fromSubnormals = render(s, subnormal, FE_TONEAREST);
            std::size_t differing = 0;
            for (int k = 0; k < 2; ++k) {
                for (std::size_t i = 0; i < frames; ++i) {
                    const float a = fromZeros.ch[k][i];
                    const float b = fromSubnormals.ch[k][i];
                    differing += testsupport::bitsOf(a) != testsupport::bitsOf(b);
                }
            }
            EXPECT_EQ(differing, 0u);
        }
    }
}

// The loaded module, on the path it chooses itself, under every host mode.
TEST(FpEnvironment, TheModuleRendersTheSameBitsUnderEveryHostRoundingMode) {
    const char* path = std::getenv("CRUSH_PLUGIN");
    if (path == nullptr) GTEST_SKIP() << "CRUSH_PLUGIN not set";
    const Stereo input = testSignal(901);
    std::vector<Stereo> outputs;
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        host::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.open(path)) << plugin.error();
        plugin.setSampleRate(44100.0f);
        plugin.setBlockSize(512);
        plugin.setParameter(quarn::QUARNCrush::kBits, 0.0f);        // 1 bit
        plugin.setParameter(quarn::QUARNCrush::kDownsample, 0.0f);  // factor 1
        plugin.setParameter(quarn::QUARNCrush::kTone, 1.0f);
        plugin.resume();
        Stereo io = input;
        {
            HostRounding rounding(m.mode);
            ASSERT_TRUE(rounding.ok());
            float* ch[2] = {io.ch[0].data(), io.ch[1].data()};
            ASSERT_TRUE(plugin.process(ch, ch, static_cast<vst::VstInt32>(io.frames())));
            EXPECT_EQ(std::fegetround(), m.mode);
        }
        outputs.push_back(io);
        EXPECT_TRUE(outputs.back() == outputs.front());
    }
}

}  // namespace
