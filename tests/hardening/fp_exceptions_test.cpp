// A host that unmasks floating-point exceptions (x86-64; ARM does not trap):
// no dispatcher path nor processing of the loaded module may raise SIGFPE,
// and each answers exactly what it answers with exceptions masked.
#include "bits.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The host's exceptions for a scope: unmasked, or left masked.
class HostExceptions {
public:
    explicit HostExceptions(bool unmasked) : unmasked_(unmasked) {
#if defined(__x86_64__)
        std::feclearexcept(FE_ALL_EXCEPT);
        if (unmasked_) feenableexcept(kTrapped);
#endif
    }
    ~HostExceptions() {
#if defined(__x86_64__)
        if (unmasked_) fedisableexcept(kTrapped);
#endif
    }
    HostExceptions(const HostExceptions&) = delete;
    HostExceptions& operator=(const HostExceptions&) = delete;

private:
    bool unmasked_;
};

class UnmaskedExceptions : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(__x86_64__)
        GTEST_SKIP() << "only x86-64 traps floating-point exceptions";
#endif
        path = std::getenv("CRUSH_PLUGIN");
        if (path == nullptr) GTEST_SKIP() << "CRUSH_PLUGIN not set";
    }

    // Runs `work` on a new instance, once with exceptions masked and once
    // unmasked (a trap ends the test program); the two results must be equal.
    template <class Result, class Work>
    void expectSameUnmasked(Work work) {
        Result results[2];
        for (int unmasked = 0; unmasked < 2; ++unmasked) {
            host::LoadedPlugin plugin;
            ASSERT_TRUE(plugin.open(path)) << plugin.error();
            plugin.setSampleRate(44100.0f);
            plugin.setBlockSize(512);
            plugin.resume();
            {
                HostExceptions exceptions(unmasked == 1);
                results[unmasked] = work(plugin);
#if defined(__x86_64__)
                if (unmasked == 1) {
                    EXPECT_EQ(fegetexcept(), kTrapped) << "the host's exception mask changed";
                }
#endif
            }
        }
        EXPECT_TRUE(results[0] == results[1]);
    }

    const char* path = nullptr;
};

// Each parameter's answer and value afterwards, as bits.
using Answers = std::vector<std::uint32_t>;

TEST_F(UnmaskedExceptions, TextOutOfTheFloatRangeIsTakenWithoutATrap) {
    // What each parameter takes: beyond the float range, the end of its range;
    // NaN is refused and changes nothing; below the float range, zero.
    constexpr float kRefused = -1.0f;
    struct Text {
        const char* text;
        float normalized;  // for every parameter (all start above their minimum)
    };
    const Text texts[] = {
        {"1e40", 1.0f},     {"-1e40", 0.0f},   {"3.5e38", 1.0f},  {"0x1p200", 1.0f},
        {"1e400", 1.0f},    {"-1e400", 0.0f},  {"inf", 1.0f},     {"-inf", 0.0f},
        {"nan", kRefused},  {"-nan", kRefused}, {"1e-50", 0.0f},  {"0x1p-160", 0.0f},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.text);
        expectSameUnmasked<Answers>([&](host::LoadedPlugin& plugin) {
            Answers answers;
            for (vst::VstInt32 i = 0; i < 4; ++i) {
                const float before = plugin.getParameter(i);
                std::string copy = t.text;
                const vst::VstIntPtr answer = plugin.dispatch(vst::effString2Parameter, i, 0, copy.data());
                const float after = plugin.getParameter(i);
                EXPECT_EQ(answer, t.normalized == kRefused ? 0 : 1);
                EXPECT_EQ(after, t.normalized == kRefused ? before : t.normalized) << "parameter " << i;
                answers.push_back(static_cast<std::uint32_t>(answer));
                answers.push_back(testsupport::bitsOf(after));
                answers.push_back(static_cast<std::uint32_t>(plugin.paramDisplay(i).text.size()));
            }
            return answers;
        });
    }
}

// The offset of the first record's plain value in a chunk: after the 12-byte
// header, the id's length byte and the id.
std::size_t firstPlainOffset(const std::vector<std::uint8_t>& chunk) { return 12 + 1 + chunk.at(12); }

void putFloat(std::vector<std::uint8_t>& chunk, std::size_t at, float value) {
    const std::uint32_t bits = testsupport::bitsOf(value);
    for (std::size_t i = 0; i < 4; ++i) chunk.at(at + i) = static_cast<std::uint8_t>(bits >> (8 * i));
}

TEST_F(UnmaskedExceptions, ChunksWithNonFiniteValuesAreTakenWithoutATrap) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float signalling = std::numeric_limits<float>::signaling_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Record {
        const char* what;
        float plain;
        float normalized;
    };
    const Record records[] = {
        {"plain NaN", nan, 0.5f},          {"normalized NaN", 4.0f, nan},
        {"both NaN", nan, nan},            {"signalling NaNs", signalling, signalling},
        {"plain inf", inf, 0.5f},          {"plain -inf", -inf, 0.5f},
        {"normalized inf", 4.0f, inf},     {"normalized -inf", 4.0f, -inf},
        {"both inf", inf, -inf},           {"plain 3e38", 3e38f, 2.0f},
        {"plain -FLT_MAX", -std::numeric_limits<float>::max(), 0.5f},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.what);
        expectSameUnmasked<Answers>([&](host::LoadedPlugin& plugin) {
            std::vector<std::uint8_t> chunk = plugin.getChunk();
            const std::size_t at = firstPlainOffset(chunk);
            putFloat(chunk, at, r.plain);
            putFloat(chunk, at + 4, r.normalized);
            Answers answers;
            answers.push_back(static_cast<std::uint32_t>(plugin.setChunk(chunk)));
            for (vst::VstInt32 i = 0; i < 4; ++i) {
                answers.push_back(testsupport::bitsOf(plugin.getParameter(i)));
            }
            return answers;
        });
    }
}

TEST_F(UnmaskedExceptions, ExtremeInputsAreProcessedWithoutATrap) {
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e38f, -1e38f,
                            std::numeric_limits<float>::max(), 1e-45f};
    // 16 bits multiply the input by 32768 before rounding: 1e38 overflows there.
    const float bitsSettings[] = {1.0f, 0.5f, 0.0f};
    for (const float value : values) {
        for (const float bits : bitsSettings) {
            SCOPED_TRACE(std::to_string(value) + ", bits " + std::to_string(bits));
            expectSameUnmasked<Answers>([&](host::LoadedPlugin& plugin) {
                plugin.setParameter(0, bits);
                plugin.setParameter(3, 0.5f);  // mix 50: dry and wet
                std::vector<float> left(64, value);
                std::vector<float> right(64, 0.25f);
                right[10] = value;
                std::vector<float> outLeft(64), outRight(64);
                float* in[2] = {left.data(), right.data()};
                float* out[2] = {outLeft.data(), outRight.data()};
                Answers answers;
                for (int block = 0; block < 2; ++block) {  // the second after the reset an infinity causes
                    plugin.process(in, out, 64);
                    for (int k = 0; k < 64; ++k) {
                        answers.push_back(testsupport::bitsOf(outLeft[static_cast<std::size_t>(k)]));
                        answers.push_back(testsupport::bitsOf(outRight[static_cast<std::size_t>(k)]));
                    }
                }
                return answers;
            });
        }
    }
}

}  // namespace
