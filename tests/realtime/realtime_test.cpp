// The audio-thread paths allocate nothing: processing (from the very first
// block on), parameter calls, program selection and MIDI exchange, for a
// framework test effect and for the shipped plug-in module.
#include "alloc_probe.h"
#include "plugin.h"
#include "vst_abi.h"
#include "vst_binding.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vst::AEffect;
using vst::VstInt32;
using vst::VstIntPtr;

// Keeps the probe's own allocations from being optimised away.
void* volatile sink = nullptr;

struct ProbeCase {
    const char* name;
    void (*run)();
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

const ProbeCase kProbeCases[] = {
    {"Malloc", [] { sink = std::malloc(40); std::free(sink); }},
    {"Calloc", [] { sink = std::calloc(4, 10); std::free(sink); }},
    {"Realloc", [] { sink = std::realloc(nullptr, 40); sink = std::realloc(sink, 4000); std::free(sink); }},
    {"AlignedAlloc", [] { sink = std::aligned_alloc(64, 128); std::free(sink); }},
    {"PosixMemalign", [] {
         void* p = nullptr;
         if (posix_memalign(&p, 64, 128) == 0) sink = p;
         std::free(p);
     }},
    {"New", [] { int* p = new int(7); sink = p; delete p; }},
    {"NewArray", [] { int* p = new int[9]; sink = p; delete[] p; }},
    {"NewNothrow", [] { int* p = new (std::nothrow) int(7); sink = p; delete p; }},
    {"NewAligned", [] {
         struct alignas(128) Wide { char bytes[128]; };
         Wide* p = new Wide();
         sink = p;
         delete p;
     }},
    {"String", [] { std::string s(200, 'x'); sink = &s[0]; }},
    {"Vector", [] { std::vector<int> v; v.push_back(1); sink = v.data(); }},
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, CountsAllocationAndRelease) {
    const allocprobe::Counts counts = allocprobe::measure(GetParam().run);
    EXPECT_GE(counts.allocations, 1);
    EXPECT_GE(counts.releases, 1);
    EXPECT_EQ(allocprobe::measure([] {}).allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Probe, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Test effect: MIDI in and out, transport, programs ------------------------------

// Echoes its MIDI input, scales its input by a gain parameter and reads the
// transport, so every part of the cycle has work to do.
class EchoEffect : public mpc::Plugin {
public:
    EchoEffect() {
        receivesMidi = true;
        sendsMidi = true;
        mpc::ParamInfo gain;
        gain.id = "gain";
        gain.name = "Gain";
        gain.maxValue = 2.0f;
        gain.defaultValue = 1.0f;
        addParameter(gain);
        mpc::ParamInfo mode;
        mode.type = mpc::ParamType::Choice;
        mode.id = "mode";
        mode.name = "Mode";
        mode.maxValue = 2.0f;
        mode.choices = {"A", "B", "C"};
        addParameter(mode);
        addPreset("Unity", {1.0f, 0.0f});
        addPreset("Loud", {2.0f, 2.0f});
    }

    void prepare(double rate, std::int32_t) override { preparedRate = rate; }
    void reset() override { ++resets; }

    void process(mpc::ProcessContext& context) override {
        for (std::int32_t i = 0; i < context.numMidiEvents; ++i) sendMidi(context.midiEvents[i]);
        lastTempo = context.transport.tempo;
        const float gain = plainValue(0);
        for (std::int32_t k = 0; k < context.numOutputs; ++k) {
            float* out = context.outputs[k];
            if (out == nullptr) continue;
            const float* in = context.inputs != nullptr && k < context.numInputs ? context.inputs[k] : nullptr;
            for (std::int32_t i = 0; i < context.numSamples; ++i) out[i] = in != nullptr ? gain * in[i] : 0.0f;
        }
    }

    double preparedRate = 0.0;
    double lastTempo = 0.0;
    int resets = 0;
};

mpc::Plugin* makeEcho() { return new EchoEffect(); }

// A host that answers without allocating.
vst::VstTimeInfo hostTime{};
int timeQueries = 0;
int eventsReceived = 0;

VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case vst::audioMasterVersion: return vst::kVstVersion;
    case vst::audioMasterGetTime: ++timeQueries; return reinterpret_cast<VstIntPtr>(&hostTime);
    case vst::audioMasterProcessEvents:
        eventsReceived += static_cast<const vst::VstEvents*>(ptr)->numEvents;
        return 1;
    default: return 0;
    }
}

constexpr VstInt32 kMaxFrames = 1000;

// Host-owned audio buffers, allocated before anything is measured.
struct Buffers {
    std::vector<float> left = std::vector<float>(kMaxFrames);
    std::vector<float> right = std::vector<float>(kMaxFrames);
    std::vector<float> outLeft = std::vector<float>(kMaxFrames);
    std::vector<float> outRight = std::vector<float>(kMaxFrames);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
    float* oneOut[2] = {nullptr, outRight.data()};

    Buffers() {
        for (VstInt32 i = 0; i < kMaxFrames; ++i) {
            left[static_cast<std::size_t>(i)] = 0.7f * std::sin(0.03f * static_cast<float>(i));
            right[static_cast<std::size_t>(i)] = 0.5f * std::cos(0.02f * static_cast<float>(i));
        }
    }
};

// Blocks of every shape a host may send: sizes from 1 to above the announced
// maximum, separate and in-place buffers, a missing output channel, no
// inputs, no outputs.
template <class Process>
void processManyShapes(Buffers& b, Process&& process) {
    const VstInt32 sizes[] = {1, 64, 128, 512, kMaxFrames, 37};
    for (int round = 0; round < 8; ++round) {
        for (VstInt32 frames : sizes) {
            process(b.in, b.out, frames);
            process(b.in, b.in, frames);
            process(b.in, b.oneOut, frames);
            process(nullptr, b.out, frames);
            process(b.in, nullptr, frames);
        }
    }
}

class RealtimeEcho : public ::testing::Test {
protected:
    void SetUp() override {
        timeQueries = 0;
        eventsReceived = 0;
        hostTime = vst::VstTimeInfo{};
        hostTime.tempo = 97.0;
        hostTime.flags = vst::kVstTempoValid | vst::kVstTransportPlaying;
        effect = mpc::openInstance(&makeEcho, &quietHost);
        ASSERT_NE(effect, nullptr);

        events.numEvents = 3;
        for (int i = 0; i < 3; ++i) {
            midi[i] = vst::VstMidiEvent{};
            midi[i].type = vst::kVstMidiType;
            midi[i].byteSize = static_cast<VstInt32>(sizeof(vst::VstMidiEvent));
            midi[i].deltaFrames = 2 - i;  // out of order: the cycle sorts them
            midi[i].midiData[0] = static_cast<char>(0x90);
            midi[i].midiData[1] = static_cast<char>(60 + i);
            midi[i].midiData[2] = 100;
            events.events[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
        }
    }

    void TearDown() override {
        if (effect != nullptr) mpc::dispatch(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    }

    EchoEffect& echo() { return *static_cast<EchoEffect*>(effect->object); }
    void sendEvents() { mpc::dispatch(effect, vst::effProcessEvents, 0, 0, events.asEvents(), 0.0f); }

    AEffect* effect = nullptr;
    Buffers buffers;
    vst::VstMidiEvent midi[3] = {};
    vst::VstEventsArray<3> events = {};
};

TEST_F(RealtimeEcho, FirstBlockWithPendingResetAllocatesNothing) {
    mpc::dispatch(effect, vst::effSetProgram, 0, 1, nullptr, 0.0f);
    const allocprobe::Counts first = allocprobe::measure([&] {
        sendEvents();
        mpc::processReplacing(effect, buffers.in, buffers.out, 128);
    });
    EXPECT_EQ(first.allocations, 0);
    EXPECT_EQ(first.releases, 0);
    // The block did all of its work: prepare, the reset, the time query, MIDI out.
    EXPECT_EQ(echo().preparedRate, 44100.0);
    EXPECT_EQ(echo().resets, 1);
    EXPECT_EQ(timeQueries, 1);
    EXPECT_EQ(echo().lastTempo, 97.0);
    EXPECT_EQ(eventsReceived, 3);
    EXPECT_EQ(buffers.outLeft[10], 2.0f * buffers.left[10]);
}

TEST_F(RealtimeEcho, EveryBlockShapeAllocatesNothing) {
    mpc::processReplacing(effect, buffers.in, buffers.out, 64);
    int blocks = 0;
    const allocprobe::Counts counts = allocprobe::measure([&] {
        processManyShapes(buffers, [&](float** in, float** out, VstInt32 frames) {
            if (blocks % 4 == 0) sendEvents();
            mpc::processReplacing(effect, in, out, frames);
            ++blocks;
        });
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    EXPECT_EQ(timeQueries, blocks + 1);
    EXPECT_EQ(eventsReceived, 3 * ((blocks + 3) / 4));
    EXPECT_EQ(echo().maxBlockSize, kMaxFrames);
}

TEST_F(RealtimeEcho, PreparingAfterARateChangeAllocatesNothing) {
    mpc::processReplacing(effect, buffers.in, buffers.out, 64);
    mpc::dispatch(effect, vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);
    const allocprobe::Counts counts =
        allocprobe::measure([&] { mpc::processReplacing(effect, buffers.in, buffers.out, 64); });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(echo().preparedRate, 96000.0);
}

TEST_F(RealtimeEcho, ParameterAndProgramCallsAllocateNothing) {
    float readBack = 0.0f;
    const allocprobe::Counts counts = allocprobe::measure([&] {
        for (int i = 0; i < 100; ++i) {
            const float value = static_cast<float>(i) / 99.0f;
            effect->setParameter(effect, i % 2, value);
            readBack += effect->getParameter(effect, i % 2);
        }
        effect->setParameter(effect, 0, std::numeric_limits<float>::quiet_NaN());
        effect->setParameter(effect, 1, 7.0f);
        effect->setParameter(effect, 2, 0.5f);
        effect->setParameter(effect, -1, 0.5f);
        readBack += effect->getParameter(effect, 5);
        for (VstIntPtr p = -1; p <= 2; ++p) mpc::dispatch(effect, vst::effSetProgram, 0, p, nullptr, 0.0f);
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    EXPECT_GT(readBack, 0.0f);
    EXPECT_EQ(effect->getParameter(effect, 1), 1.0f);  // the preset "Loud" of the last valid selection
}

// --- The shipped plug-in, loaded through the host library --------------------------------

class RealtimePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("CRUSH_PLUGIN");
        ASSERT_NE(path, nullptr) << "CRUSH_PLUGIN names the plug-in module";
        ASSERT_TRUE(plugin.open(path)) << plugin.error();
        vst::VstTimeInfo info{};
        info.samplePos = 1000.0;
        info.tempo = 128.0;
        info.ppqPos = 4.0;
        info.timeSigNumerator = 3;
        info.timeSigDenominator = 4;
        info.flags = vst::kVstTransportPlaying | vst::kVstTempoValid | vst::kVstPpqPosValid |
                     vst::kVstTimeSigValid;
        plugin.setTimeInfo(info);
        plugin.clearCalls();
    }

    host::LoadedPlugin plugin;
    Buffers buffers;
};

TEST_F(RealtimePlugin, ProbeSeesAllocationsInsideTheModule) {
    void* data = nullptr;
    const allocprobe::Counts counts =
        allocprobe::measure([&] { plugin.dispatch(vst::effGetChunk, 0, 0, &data); });
    EXPECT_GE(counts.allocations, 1) << "the first chunk must allocate its buffer";
    EXPECT_NE(data, nullptr);
}

TEST_F(RealtimePlugin, ProcessingFromTheFirstBlockAllocatesNothing) {
    plugin.dispatch(vst::effSetProgram, 0, 3);
    const allocprobe::Counts first =
        allocprobe::measure([&] { plugin.process(buffers.in, buffers.out, 128); });
    EXPECT_EQ(first.allocations, 0);
    EXPECT_EQ(first.releases, 0);
    EXPECT_EQ(plugin.countCalls(vst::audioMasterGetTime), 1u);
    EXPECT_NE(buffers.outLeft[100], 0.0f);

    int blocks = 0;
    const allocprobe::Counts later = allocprobe::measure([&] {
        processManyShapes(buffers, [&](float** in, float** out, VstInt32 frames) {
            plugin.process(in, out, frames);
            ++blocks;
        });
    });
    EXPECT_EQ(later.allocations, 0);
    EXPECT_EQ(later.releases, 0);
    EXPECT_EQ(plugin.countCalls(vst::audioMasterGetTime), static_cast<std::size_t>(blocks + 1));

    plugin.setSampleRate(48000.0f);
    const allocprobe::Counts reprepared =
        allocprobe::measure([&] { plugin.process(buffers.in, buffers.out, 256); });
    EXPECT_EQ(reprepared.allocations, 0);
}

TEST_F(RealtimePlugin, ParameterAndProgramCallsAllocateNothing) {
    float readBack = 0.0f;
    const allocprobe::Counts counts = allocprobe::measure([&] {
        for (int i = 0; i < 200; ++i) {
            plugin.setParameter(i % 4, static_cast<float>(i % 50) / 49.0f);
            readBack += plugin.getParameter((i + 3) % 4);
        }
        plugin.setParameter(1, std::numeric_limits<float>::quiet_NaN());
        plugin.setParameter(0, -3.0f);
        plugin.setParameter(4, 0.5f);
        readBack += plugin.getParameter(-1);
        for (VstIntPtr p = 0; p < 5; ++p) plugin.dispatch(vst::effSetProgram, 0, p);
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    EXPECT_GT(readBack, 0.0f);
    EXPECT_EQ(plugin.dispatch(vst::effGetProgram), 4);
}

}  // namespace
