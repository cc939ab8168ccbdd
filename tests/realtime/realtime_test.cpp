// The audio-thread paths allocate nothing: processing from the very first
// block on (with a pending reset, in every block shape, after a rate change),
// parameter and program calls, and MIDI in and out; through the core, through
// the VST 2.4 binding and in the shipped plug-in module.
#include "alloc_probe.h"
#include "in_process.h"
#include "midi_echo_effect.h"
#include "plugin.h"
#include "recording_effect.h"
#include "signals.h"
#include "vst_abi.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using vst::AEffect;
using vst::VstInt32;
using vst::VstIntPtr;

// --- The probe itself ---------------------------------------------------------------

// Keeps the probe's own allocations from being optimised away.
void* volatile sink = nullptr;

// One way to allocate and release. The work is a plain function pointer, to which the captureless
// lambdas below convert without any heap use of their own.
struct ProbeCase {
    const char* name;
    void (*run)();
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// Each entry allocates and frees at least once inside its own call, so the probe must see both
// halves. The string takes 200 characters to exceed the library's inline buffer, which would need
// no heap.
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
         // An alignment of 128 is above what plain operator new guarantees, so new and delete here
         // go through the overloads that take std::align_val_t.
         struct alignas(128) Wide { char bytes[128]; };
         Wide* p = new Wide();
         sink = p;
         delete p;
     }},
    {"String", [] { std::string s(200, 'x'); sink = &s[0]; }},
    {"Vector", [] { std::vector<int> v; v.push_back(1); sink = v.data(); }},
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

// The lower bound is one, not an exact count, because a case may allocate more than once, as
// Realloc does. The empty run afterwards shows that measure starts from zero and does not carry
// over the counts of the case before.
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

// What another thread allocates meanwhile is not the measured work's.
TEST(ProbeThreads, CountsTheArmingThreadOnly) {
    // The step variable forces the order: the measured thread sets 1, the other one allocates and
    // sets 2, and only then does the measured work end. So the foreign allocation falls inside the
    // measured window.
    std::atomic<int> step{0};
    std::thread other([&] {
        while (step.load() != 1) std::this_thread::yield();
        kProbeCases[0].run();
        step.store(2);
    });
    // Creating and joining the thread may allocate and release on this thread, so both stay
    // outside the measured call.
    const allocprobe::Counts counts = allocprobe::measure([&] {
        step.store(1);
        while (step.load() != 2) std::this_thread::yield();
    });
    other.join();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
}

// --- Test effect: MIDI in and out, transport, programs ------------------------------

constexpr VstInt32 kMaxFrames = 1000;
constexpr double kTempo = 97.0;

// The shared MIDI echo: it echoes its MIDI input, scales its input by a gain
// parameter and reads the transport, so every part of the cycle has work to
// do, and counts prepare and reset where the recording effect would log them
// (which allocates).
using EchoEffect = testsupport::MidiEcho;

// Three notes, out of order: the cycle sorts them.
constexpr std::uint8_t kNotes = 3;

// Drives the echo effect through the core's own operations.
class CoreDriver {
public:
    // Marks the transport as valid and playing with a known tempo, so a test can tell from the
    // effect's lastTempo that the block read it.
    CoreDriver() {
        transport_.valid = true;
        transport_.playing = true;
        transport_.tempoValid = true;
        transport_.tempo = kTempo;
    }

    EchoEffect& effect() { return effect_; }
    // With kNotes at 3 the offsets run 2, 1, 0 for the notes 60, 61, 62. Each message is a
    // three-byte note-on at velocity 100.
    void queueNotes() {
        for (std::uint8_t i = 0; i < kNotes; ++i) {
            mpc::MidiMessage m;
            m.offset = kNotes - 1 - i;
            m.data[0] = 0x90;
            m.data[1] = static_cast<std::uint8_t>(60 + i);
            m.data[2] = 100;
            m.size = 3;
            effect_.queueMidiInput(m);
        }
    }
    void process(float** inputs, float** outputs, VstInt32 frames) {
        midiSent_ += effect_.processBlock({inputs, outputs, frames}, transport_).size;
    }
    void setParameter(std::int32_t index, float value) { effect_.setNormalized(index, value); }
    float parameter(std::int32_t index) { return effect_.normalizedValue(index); }
    void selectProgram(std::int32_t number) { effect_.setProgram(number); }
    std::int32_t program() { return effect_.currentProgram(); }
    void setSampleRate(float rate) { effect_.setSampleRate(rate); }
    long midiSent() const { return midiSent_; }

private:
    EchoEffect effect_;
    mpc::TransportInfo transport_;
    long midiSent_ = 0;
};

// A host that answers without allocating. The recording host copies every
// event list it receives, so it cannot stand beside a MIDI-sending effect here.
struct QuietHost {
    vst::VstTimeInfo time{};
    long midiReceived = 0;
};
// One shared instance, because the host callback is a plain function with no object of its own to
// keep state in.
QuietHost quiet;

VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case vst::audioMasterVersion: return vst::kVstVersion;
    // The caller receives a pointer and reads through it after this function has returned, so the
    // struct has to live in static storage.
    case vst::audioMasterGetTime: return reinterpret_cast<VstIntPtr>(&quiet.time);
    case vst::audioMasterProcessEvents:
        quiet.midiReceived += static_cast<const vst::VstEvents*>(ptr)->numEvents;
        return 1;
    default: return 0;
    }
}

// Drives the echo effect through the VST 2.4 binding, built into this program.
class VstDriver {
public:
    VstDriver() {
        // The host state outlives each driver, so it is cleared here; otherwise midiReceived would
        // carry over from the previous test. It is filled before the effect exists, because
        // creating the effect may already call the host.
        quiet = QuietHost{};
        quiet.time.tempo = kTempo;
        quiet.time.flags = vst::kVstTempoValid | vst::kVstTransportPlaying;
        effect_ = testsupport::entryOf<EchoEffect>(&quietHost);
        events_.numEvents = kNotes;
        for (std::uint8_t i = 0; i < kNotes; ++i) {
            midi_[i] = host::LoadedPlugin::midiEvent(kNotes - 1 - i, 0x90, static_cast<std::uint8_t>(60 + i), 100);
            // The event list holds pointers into this object's midi_ array. A copied driver would
            // point into the array of the other object and would also close the effect a second
            // time, so copying is deleted.
            events_.events[i] = reinterpret_cast<vst::VstEvent*>(&midi_[i]);
        }
    }
    ~VstDriver() {
        if (effect_ != nullptr) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    }
    VstDriver(const VstDriver&) = delete;
    VstDriver& operator=(const VstDriver&) = delete;

    EchoEffect& effect() { return *testsupport::lastCreated<EchoEffect>(); }
    // The same prepared event list is sent on each call, so queueing inside a measured block
    // allocates nothing on the caller's side.
    void queueNotes() { dispatch(vst::effProcessEvents, 0, events_.asEvents()); }
    void process(float** inputs, float** outputs, VstInt32 frames) {
        effect_->processReplacing(effect_, inputs, outputs, frames);
    }
    void setParameter(std::int32_t index, float value) { effect_->setParameter(effect_, index, value); }
    float parameter(std::int32_t index) { return effect_->getParameter(effect_, index); }
    void selectProgram(std::int32_t number) { dispatch(vst::effSetProgram, number); }
    std::int32_t program() { return static_cast<std::int32_t>(dispatch(vst::effGetProgram)); }
    void setSampleRate(float rate) { effect_->dispatcher(effect_, vst::effSetSampleRate, 0, 0, nullptr, rate); }
    long midiSent() const { return quiet.midiReceived; }

private:
    VstIntPtr dispatch(VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr) {
        return effect_->dispatcher(effect_, opcode, 0, value, ptr, 0.0f);
    }

    AEffect* effect_ = nullptr;
    vst::VstMidiEvent midi_[kNotes] = {};
    vst::VstEventsArray<kNotes> events_ = {};
};

// Host-owned audio buffers, allocated before anything is measured.
struct Buffers {
    std::vector<float> left = testsupport::noise(kMaxFrames, 11);
    std::vector<float> right = testsupport::noise(kMaxFrames, 12);
    std::vector<float> outLeft = std::vector<float>(kMaxFrames);
    std::vector<float> outRight = std::vector<float>(kMaxFrames);
    // These pointers are taken from the vectors above, which must be declared first since members
    // are initialised in declaration order.
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
    float* oneOut[2] = {nullptr, outRight.data()};
};

// Blocks of every shape a host may send: sizes from 1 to above the announced
// maximum, separate and in-place buffers, a missing output channel, no
// inputs, no outputs.
template <class Process>
void processManyShapes(Buffers& b, Process&& process) {
    // With 8 rounds, 6 sizes and 5 calls per size this makes 240 blocks. The in-place call
    // overwrites the input, so later blocks work on samples that were processed before; the
    // callers check counts here, not audio.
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

template <class Driver>
class RealtimeEcho : public ::testing::Test {
protected:
    Driver driver;
    Buffers buffers;
};

using Drivers = ::testing::Types<CoreDriver, VstDriver>;
class DriverNames {
public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same<T, CoreDriver>::value ? "Core" : "Vst2";
    }
};
TYPED_TEST_SUITE(RealtimeEcho, Drivers, DriverNames);

TYPED_TEST(RealtimeEcho, FirstBlockWithPendingResetAllocatesNothing) {
    auto& d = this->driver;
    Buffers& b = this->buffers;
    // Selecting a program before the first block leaves a reset to be done inside that block,
    // together with the preparation. The check of resets below expects exactly one.
    d.selectProgram(1);
    const allocprobe::Counts first = allocprobe::measure([&] {
        d.queueNotes();
        d.process(b.in, b.out, 128);
    });
    EXPECT_EQ(first.allocations, 0);
    EXPECT_EQ(first.releases, 0);
    // The block did all of its work: prepare, the reset, the transport, MIDI out.
    EXPECT_EQ(d.effect().preparedRate, 44100.0);
    EXPECT_EQ(d.effect().resets, 1);
    EXPECT_EQ(d.effect().lastTempo, kTempo);
    EXPECT_EQ(d.midiSent(), kNotes);
    // A gain of 0.25 is a power of two, so the product is exact and can be compared for equality.
    EXPECT_EQ(b.outLeft[10], 0.25f * b.left[10]);  // "Late & Low" is at gain 0.25
}

TYPED_TEST(RealtimeEcho, EveryBlockShapeAllocatesNothing) {
    auto& d = this->driver;
    // One block beforehand takes the first-block work out of the measurement, so what is counted
    // comes from the change of shapes.
    d.process(this->buffers.in, this->buffers.out, 64);
    int blocks = 0;
    const allocprobe::Counts counts = allocprobe::measure([&] {
        processManyShapes(this->buffers, [&](float** in, float** out, VstInt32 frames) {
            // Notes go in with every fourth block. As five shapes follow each other per size, the
            // notes fall on a different shape from one time to the next.
            if (blocks % 4 == 0) d.queueNotes();
            d.process(in, out, frames);
            ++blocks;
        });
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    // Rounds up: blocks 0, 4, 8 and so on queue notes, so 240 blocks give 243 / 4 = 60 sets and
    // 180 messages.
    EXPECT_EQ(d.midiSent(), kNotes * ((blocks + 3) / 4));
    EXPECT_EQ(d.effect().maxBlockSize(), kMaxFrames);
}

TYPED_TEST(RealtimeEcho, PreparingAfterARateChangeAllocatesNothing) {
    auto& d = this->driver;
    d.process(this->buffers.in, this->buffers.out, 64);
    // The rate change itself is not measured, only the block after it, which has to prepare again
    // for 96000 Hz.
    d.setSampleRate(96000.0f);
    const allocprobe::Counts counts =
        allocprobe::measure([&] { d.process(this->buffers.in, this->buffers.out, 64); });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    EXPECT_EQ(d.effect().preparedRate, 96000.0);
}

TYPED_TEST(RealtimeEcho, ParameterAndProgramCallsAllocateNothing) {
    auto& d = this->driver;
    float readBack = 0.0f;
    std::int32_t program = -1;
    // The checks stand after the measured lambda, because GoogleTest may allocate while it
    // compares or reports.
    const allocprobe::Counts counts = allocprobe::measure([&] {
        for (int i = 0; i < 100; ++i) {
            d.setParameter(i % 2, static_cast<float>(i) / 99.0f);
            readBack += d.parameter(i % 2);
        }
        // Input outside the normal range: NaN, a value above 1, and the indices 5 and -1. None of
        // it may allocate, and the checks below show that the effect still answers.
        d.setParameter(EchoEffect::kGain, std::numeric_limits<float>::quiet_NaN());
        d.setParameter(EchoEffect::kChannel, 7.0f);
        d.setParameter(5, 0.5f);
        d.setParameter(-1, 0.5f);
        readBack += d.parameter(5);
        // Runs through -1, 0, 1, 2 and 3. The ends are out of range, so the selection stays at 2
        // after the last call.
        for (std::int32_t p = -1; p <= 3; ++p) d.selectProgram(p);
        program = d.program();
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    EXPECT_GT(readBack, 0.0f);
    // The second "Plain", the last valid selection: channel "Last".
    EXPECT_EQ(program, 2);
    EXPECT_EQ(d.parameter(EchoEffect::kChannel), 1.0f);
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
        // Drops the calls recorded while the plug-in was opened, so that the counts of
        // audioMasterGetTime in the tests start from zero.
        plugin.clearCalls();
    }

    host::LoadedPlugin plugin;
    Buffers buffers;
};

// Without this, a zero count from the module would prove nothing.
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
    // One time request per block: after the first block the count is 1, after the 240 blocks of
    // the loop it is 241.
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
    EXPECT_EQ(reprepared.releases, 0);
}

TEST_F(RealtimePlugin, ParameterAndProgramCallsAllocateNothing) {
    float readBack = 0.0f;
    const allocprobe::Counts counts = allocprobe::measure([&] {
        for (int i = 0; i < 200; ++i) {
            plugin.setParameter(i % 4, static_cast<float>(i % 50) / 49.0f);
            // Reads the parameter written one turn earlier, since (i + 3) % 4 is i - 1 wrapped
            // around four parameters. At i = 0 it reads parameter 3.
            readBack += plugin.getParameter((i + 3) % 4);
        }
        // The parameters are 0 to 3, so index 4 and, further down, -1 are out of range; NaN and -3
        // are bad values for existing ones.
        plugin.setParameter(1, std::numeric_limits<float>::quiet_NaN());
        plugin.setParameter(0, -3.0f);
        plugin.setParameter(4, 0.5f);
        readBack += plugin.getParameter(-1);
        for (VstIntPtr p = 0; p < 5; ++p) plugin.dispatch(vst::effSetProgram, 0, p);
        readBack += static_cast<float>(plugin.dispatch(vst::effGetProgram));
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    EXPECT_GT(readBack, 0.0f);
    EXPECT_EQ(plugin.dispatch(vst::effGetProgram), 4);
}

}  // namespace
