// Hosts pass the same buffer for several channels: one buffer as both inputs
// of a mono source, an output in place of an input, or the outputs swapped
// onto the inputs. Every signal path reads all inputs of a frame before it
// writes an output of that frame, so each layout gives what distinct buffers give.
#include "kernel_paths.h"

#include "bits.h"
#include "crush_kernel.h"
#include "plugin.h"
#include "quarn_crush.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using testsupport::sameBits;
using testsupport::Stereo;

struct Settings {
    const char* what;
    float bits, downsample, tone, mix;
};

const Settings kSettings[] = {
    {"8 bit, factor 1", 8.0f, 1.0f, 80.0f, 100.0f},
    {"fractional, mix 55", 12.3f, 3.7f, 15.0f, 55.0f},
    {"1 bit, tone 100", 1.0f, 1.0f, 100.0f, 100.0f},
    {"6 bit, factor 4, mix 60", 6.0f, 4.0f, 60.0f, 60.0f},
};

// More than one group of the x86 path (256 frames) and a tail of single frames.
constexpr std::size_t kFrames = 263;

// Buffer indices of in0, in1, out0, out1 among four buffers A to D.
using Layout = std::array<int, 4>;

std::string describe(const Layout& l) {
    const char* names = "ABCD";
    return std::string("{") + names[l[0]] + "," + names[l[1]] + "} -> {" + names[l[2]] + "," +
           names[l[3]] + "}";
}

// Every assignment of the four pointers to four buffers in which an output
// is one of the inputs.
std::vector<Layout> aliasingLayouts() {
    std::vector<Layout> layouts;
    for (int code = 0; code < 256; ++code) {
        const Layout l = {code & 3, (code >> 2) & 3, (code >> 4) & 3, (code >> 6) & 3};
        if (l[2] == l[0] || l[2] == l[1] || l[3] == l[0] || l[3] == l[1]) layouts.push_back(l);
    }
    return layouts;
}

using Buffers = std::array<std::vector<float>, 4>;

// One block through crushBlock with the pointers of `layout` into `buffers`.
void crush(const quarn::CrushSettings& settings, quarn::CrushState& state, const Layout& layout,
           Buffers& buffers) {
    float* inputs[2] = {buffers[layout[0]].data(), buffers[layout[1]].data()};
    float* outputs[2] = {buffers[layout[2]].data(), buffers[layout[3]].data()};
    quarn::crushBlock(settings, state, {inputs, outputs, 2, 2}, static_cast<std::int32_t>(kFrames));
}

// The buffers of `layout` before a block: in1's channel, then in0's, so that
// one buffer for both inputs holds channel 0 (a mono source); zeros elsewhere.
Buffers fill(const Layout& layout, const Stereo& block) {
    Buffers buffers;
    for (auto& b : buffers) b.assign(kFrames, 0.0f);
    buffers[layout[1]] = block.ch[1];
    buffers[layout[0]] = block.ch[0];
    return buffers;
}

TEST(Aliasing, EveryLayoutOfSharedBuffersGivesWhatDistinctBuffersGive) {
    const Stereo blocks[2] = {testsupport::noiseBlock(kFrames, 11), testsupport::noiseBlock(kFrames, 12)};
    const std::vector<Layout> layouts = aliasingLayouts();
    const Layout distinct = {0, 1, 2, 3};

    for (const quarn::KernelPath path : hardening::availablePaths()) {
        hardening::OnPath onPath(path);
        ASSERT_TRUE(onPath.ok());
        for (const Settings& s : kSettings) {
            const quarn::CrushSettings settings = quarn::crushSettings(s.bits, s.downsample, s.tone, s.mix);
            for (const Layout& layout : layouts) {
                SCOPED_TRACE(std::string(quarn::kernelPathName(path)) + ", " + s.what + ", " +
                             describe(layout));
                quarn::CrushState shared;
                quarn::CrushState separate;
                for (int b = 0; b < 2; ++b) {  // the second block starts from the first's state
                    Buffers buffers = fill(layout, blocks[b]);
                    // The same input contents in four distinct buffers.
                    Buffers reference;
                    reference[0] = buffers[layout[0]];
                    reference[1] = buffers[layout[1]];
                    reference[2].assign(kFrames, 0.0f);
                    reference[3].assign(kFrames, 0.0f);
                    crush(settings, separate, distinct, reference);

                    // Output 1 is written after output 0, so it wins a shared output buffer.
                    Buffers expected = buffers;
                    expected[layout[2]] = reference[2];
                    expected[layout[3]] = reference[3];

                    crush(settings, shared, layout, buffers);
                    for (int k = 0; k < 4; ++k) {
                        ASSERT_TRUE(sameBits(buffers[k], expected[k]))
                            << "buffer " << "ABCD"[k] << ", block " << b;
                    }
                }
                for (int k = 0; k < 2; ++k) {
                    EXPECT_EQ(testsupport::bitsOf(shared.held[k]), testsupport::bitsOf(separate.held[k]));
                    EXPECT_EQ(testsupport::bitsOf(shared.filter[k]), testsupport::bitsOf(separate.filter[k]));
                }
            }
        }
    }
}

// What a host sees for a mono track: one buffer fed to both inputs and written
// in place by output 0; output 1 goes to a buffer of its own. Both channels
// carry the same signal, so they must come out the same.
TEST(Aliasing, MonoSourceProcessedInPlaceGivesEqualChannels) {
    const std::vector<float> source = testsupport::noise(256, 5);
    for (const quarn::KernelPath path : hardening::availablePaths()) {
        SCOPED_TRACE(quarn::kernelPathName(path));
        hardening::OnPath onPath(path);
        ASSERT_TRUE(onPath.ok());
        quarn::QUARNCrush crush;
        crush.setSampleRate(44100.0);
        crush.setBlockSize(256);
        crush.resume();
        std::vector<float> a = source;
        std::vector<float> b(source.size(), 0.0f);
        float* inputs[2] = {a.data(), a.data()};
        float* outputs[2] = {a.data(), b.data()};
        crush.processBlock({inputs, outputs, 256}, mpc::TransportInfo{});
        std::size_t differing = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            differing += testsupport::bitsOf(a[i]) != testsupport::bitsOf(b[i]);
        }
        EXPECT_EQ(differing, 0u) << "frames whose left and right differ";
    }
}

}  // namespace
