// Fuzz target: host event lists and processing blocks in any order, for an
// effect of this file that takes and sends MIDI, checks what every block
// hands it and crushes its audio with the crusher's kernel. It is opened
// through the VST 2.4 binding.
//
// The input is a script of operations, read front to back (missing bytes
// read as 0; all numbers little-endian):
//   op % 8 == 0  event list   u16 count (mod 4097), then per entry u8 kind (mod 4):
//                             0 null entry
//                             1 MIDI event   i32 deltaFrames, 4 data bytes, i32 byteSize
//                             2 SysEx event  i32 deltaFrames, u8 dump length
//                             3 any record   i32 type, i32 deltaFrames, 16 data bytes
//   op % 8 == 1  block        u16 frames (mod 8193, 0 included), u8 layout bits
//                             (1 in place, 2 no inputs, 4 no output array, 8 and 16
//                             no output channel 0 / 1), u8 gain, u32 signal seed
//   op % 8 == 2  setParameter u8 index (mod 6, minus 1), u32 float bits
//   op % 8 == 3  effSetProgram   u8 program (mod 7, minus 1)
//   op % 8 == 4  effMainsChanged u8 value (bit 0)
//   op % 8 == 5  effSetBlockSize i32 frames, effSetSampleRate u16 rate
//   op % 8 == 6  MIDI echo      u8 (bit 0): the effect sends its input back or not
//   op % 8 == 7  host time      u8 (bit 0: answer a record), i32 flags, u32 tempo bits
//
// Checked, aborting on any breach: effProcessEvents answers 1; a block of at
// least one frame runs the effect once (an empty one not at all) and hands it
// a non-null MIDI list of exactly the MIDI events queued since the last block
// (as many as fit; none after resume), sorted, with offsets inside the block
// and sizes that follow the status byte; MIDI output reaches the host as one
// list of 32-byte records per block; outputs are finite for finite input;
// parameters stay within [0, 1]; the floating-point control register is the
// same after every block.
#include "crush_kernel.h"
#include "fp_environment.h"
#include "fuzz_reader.h"
#include "plugin.h"
#include "plugin_factory.h"
#include "quarn_crush.h"
#include "vst_abi.h"
#include "vst_binding.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxOps = 64;
constexpr std::int32_t kMaxFrames = 8192;
constexpr int kMaxEntries = 4096;

void check(bool ok) {
    if (!ok) std::abort();
}

using fuzzing::Reader;

std::uint8_t sizeOf(std::uint8_t status) {
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    if (status == 0xF2) return 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    return 1;
}

constexpr mpc::PluginDescriptor kCheckedDescriptor = [] {
    mpc::PluginDescriptor d;
    d.id = "fuzz.checked-crush";
    d.name = "Checked Crush";
    d.vendor = "QUARN Audio";
    d.vst2.uniqueId = 0x7A43726B;  // 'zCrk'
    d.receivesMidi = true;
    d.sendsMidi = true;
    return d;
}();

// The framework's promises about each block checked, on an effect with the
// crusher's parameters and signal path.
class CheckedEffect final : public mpc::Plugin {
public:
    using Crush = quarn::QUARNCrush;

    CheckedEffect() : Plugin(kCheckedDescriptor) {
        const Crush crusher;
        for (std::int32_t i = 0; i < crusher.numParameters(); ++i) addParameter(crusher.parameterInfo(i));
        // Five programs, as the script's program numbers expect; extremes on purpose.
        addPreset("Clean", {{"bits", 16}, {"downsample", 1}, {"tone", 100}, {"mix", 100}});
        addPreset("Coarse", {{"bits", 1}, {"downsample", 64}, {"tone", 0}, {"mix", 100}});
        addPreset("Half", {{"bits", 8}, {"downsample", 2}, {"tone", 50}, {"mix", 50}});
        addPreset("Dry", {{"mix", 0}});
        addPreset("Odd", {{"bits", 3.3f}, {"downsample", 7.7f}, {"tone", 12.5f}, {"mix", 99}});
    }

    void prepare(double, std::int32_t) override { state_ = quarn::CrushState{}; }
    void reset() override { state_ = quarn::CrushState{}; }

    void process(mpc::ProcessContext& context) override {
        ++blocks;
        check(context.numSamples == expectedFrames);
        check(context.midiEvents != nullptr);
        check(context.numMidiEvents == expectedEvents);
        for (std::int32_t i = 0; i < context.numMidiEvents; ++i) {
            const mpc::MidiMessage& m = context.midiEvents[i];
            check(m.offset >= 0 && m.offset < context.numSamples);
            check(i == 0 || context.midiEvents[i - 1].offset <= m.offset);
            check(m.size == sizeOf(m.data[0]));
            if (echo) check(sendMidi(m));
        }
        const quarn::CrushSettings settings =
            quarn::crushSettings(plainValue(Crush::kBits), plainValue(Crush::kDownsample),
                                 plainValue(Crush::kTone), plainValue(Crush::kMix));
        const quarn::CrushBuffers buffers{context.inputs, context.outputs, context.numInputs, context.numOutputs};
        quarn::crushBlock(settings, state_, buffers, context.numSamples);
        if (!state_.finite()) state_ = quarn::CrushState{};
    }

    long blocks = 0;  // process calls so far
    std::int32_t expectedFrames = 0;
    std::int32_t expectedEvents = 0;
    bool echo = false;  // send the MIDI input back

private:
    quarn::CrushState state_;
};

// The instance made last; one runs at a time.
CheckedEffect* created = nullptr;

const mpc::PluginFactory kFactory{kCheckedDescriptor, []() -> std::unique_ptr<mpc::Plugin> {
                                      auto effect = std::make_unique<CheckedEffect>();
                                      created = effect.get();
                                      return effect;
                                  }};

// What the host side expects and answers; one instance runs at a time.
struct HostState {
    std::int32_t expectedSends = 0;  // messages the next list must carry
    int lists = 0;                   // lists received in the current block
    bool answerTime = false;
    vst::VstTimeInfo time{};
};
HostState hostState;

vst::VstIntPtr host(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case vst::audioMasterVersion: return vst::kVstVersion;
    case vst::audioMasterGetTime:
        return hostState.answerTime ? reinterpret_cast<vst::VstIntPtr>(&hostState.time) : 0;
    case vst::audioMasterProcessEvents: {
        check(ptr != nullptr);
        const auto* list = static_cast<const vst::VstEvents*>(ptr);
        check(list->numEvents == hostState.expectedSends && list->numEvents > 0);
        vst::VstEvent* const* events = list->events;
        for (vst::VstInt32 i = 0; i < list->numEvents; ++i) {
            check(events[i] != nullptr);
            check(events[i]->type == vst::kVstMidiType && events[i]->byteSize == 32);
        }
        ++hostState.lists;
        return 0;
    }
    default: return 0;
    }
}

class Session {
public:
    Session() : effect_(mpc::vst2::openInstance(kFactory, &host)) { check(effect_ != nullptr); }
    ~Session() { dispatch(vst::effClose); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void run(Reader& in) {
        for (int op = 0; op < kMaxOps && !in.done(); ++op) {
            switch (in.u8() % 8) {
            case 0: events(in); break;
            case 1: block(in); break;
            case 2: parameter(in); break;
            case 3: dispatch(vst::effSetProgram, 0, static_cast<vst::VstIntPtr>(in.u8() % 7) - 1); break;
            case 4:
                if (in.u8() & 1) {
                    dispatch(vst::effMainsChanged, 0, 1);
                    queued_ = 0;
                } else {
                    dispatch(vst::effMainsChanged, 0, 0);
                }
                break;
            case 5:
                dispatch(vst::effSetBlockSize, 0, in.i32());
                dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(in.u16()));
                break;
            case 6: fx().echo = (in.u8() & 1) != 0; break;
            case 7:
                hostState.answerTime = (in.u8() & 1) != 0;
                hostState.time.flags = in.i32();
                hostState.time.tempo = static_cast<double>(in.f32());
                break;
            }
        }
    }

private:
    CheckedEffect& fx() const { return *created; }

    vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

    void events(Reader& in) {
        const int count = in.u16() % (kMaxEntries + 1);
        // Every record kind in one fixed-size slot; the list holds pointers to them.
        union Slot {
            vst::VstEvent any;
            vst::VstMidiEvent midi;
            vst::VstMidiSysexEvent sysex;
        };
        std::vector<Slot> slots(static_cast<std::size_t>(count));
        std::vector<vst::VstIntPtr> storage(2 + static_cast<std::size_t>(count < 2 ? 2 : count), 0);
        auto* list = reinterpret_cast<vst::VstEvents*>(storage.data());
        list->numEvents = count;
        vst::VstEvent** entries = list->events;

        std::int32_t expected = queued_;
        for (int i = 0; i < count; ++i) {
            Slot& slot = slots[static_cast<std::size_t>(i)];
            std::memset(&slot, 0, sizeof slot);
            entries[i] = &slot.any;
            switch (in.u8() % 4) {
            case 0: entries[i] = nullptr; break;
            case 1:
                slot.midi.type = vst::kVstMidiType;
                slot.midi.deltaFrames = in.i32();
                for (char& b : slot.midi.midiData) b = static_cast<char>(in.u8());
                slot.midi.byteSize = in.i32();
                break;
            case 2:
                slot.sysex.type = vst::kVstSysExType;
                slot.sysex.byteSize = sizeof slot.sysex;
                slot.sysex.deltaFrames = in.i32();
                slot.sysex.dumpBytes = in.u8();
                slot.sysex.sysexDump = sysexDump_;
                break;
            default:
                slot.any.type = in.i32();
                slot.any.deltaFrames = in.i32();
                for (char& b : slot.any.data) b = static_cast<char>(in.u8());
                slot.any.byteSize = sizeof slot.any;
                break;
            }
            if (entries[i] != nullptr && entries[i]->type == vst::kVstMidiType && expected < mpc::kMaxMidiEvents) {
                ++expected;
            }
        }
        check(dispatch(vst::effProcessEvents, 0, 0, list) == 1);
        queued_ = expected;  // the next block checks it
    }

    void block(Reader& in) {
        const std::int32_t frames = in.u16() % (kMaxFrames + 1);
        const std::uint8_t layout = in.u8();
        const float gain = static_cast<float>(in.u8() + 1) / 64.0f;  // up to 4
        std::uint32_t seed = in.u32();

        const std::size_t n = static_cast<std::size_t>(frames > 0 ? frames : 1);
        std::vector<float> buffers[4];
        for (std::vector<float>& b : buffers) b.assign(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 2; ++c) {
                seed = seed * 1664525u + 1013904223u;
                buffers[c][i] = gain * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            }
        }
        float* inputs[] = {buffers[0].data(), buffers[1].data()};
        float* outputs[] = {buffers[2].data(), buffers[3].data()};
        if (layout & 1) {
            outputs[0] = inputs[0];
            outputs[1] = inputs[1];
        }
        if (layout & 8) outputs[0] = nullptr;
        if (layout & 16) outputs[1] = nullptr;
        float** inputArray = (layout & 2) ? nullptr : inputs;
        float** outputArray = (layout & 4) ? nullptr : outputs;

        CheckedEffect& fx = this->fx();
        fx.expectedFrames = frames;
        fx.expectedEvents = queued_;
        const std::int32_t sends = fx.echo ? queued_ : 0;
        hostState.expectedSends = sends;
        hostState.lists = 0;

        const long blocksBefore = fx.blocks;
        const auto before = mpc::ScopedFpEnvironment::read();
        effect_->processReplacing(effect_, inputArray, outputArray, frames);
        check(mpc::ScopedFpEnvironment::read() == before);

        if (frames < 1) {
            // Nothing ran; the queue stays for the next block to check.
            check(fx.blocks == blocksBefore);
            check(hostState.lists == 0);
            return;
        }
        check(fx.blocks == blocksBefore + 1);
        check(hostState.lists == (sends > 0 ? 1 : 0));
        queued_ = 0;
        if (outputArray == nullptr) return;
        for (float* out : outputs) {
            if (out == nullptr) continue;
            for (std::size_t i = 0; i < n; ++i) check(std::isfinite(out[i]));
        }
    }

    void parameter(Reader& in) {
        const vst::VstInt32 index = static_cast<vst::VstInt32>(in.u8() % 6) - 1;
        effect_->setParameter(effect_, index, in.f32());
        for (vst::VstInt32 i = 0; i < effect_->numParams; ++i) {
            const float v = effect_->getParameter(effect_, i);
            check(v >= 0.0f && v <= 1.0f);
        }
    }

    vst::AEffect* effect_;
    std::int32_t queued_ = 0;  // MIDI messages the plug-in should hold
    char sysexDump_[256] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hostState = HostState{};
    Reader in(data, size);
    Session session;
    session.run(in);
    return 0;
}
