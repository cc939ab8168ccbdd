// One block as a VST 2.4 host runs it: MIDI input from effProcessEvents,
// then processReplacing, whose cycle asks the host for its transport and
// sends the block's MIDI output, converted between VST records and the
// core's types.
#include "host_entry.h"
#include "vst_instance.h"

#include <cstddef>

namespace mpc::vst2 {

using namespace vst;

// Takes the MIDI records out of the host's list and queues them one at a time as core messages. A
// null list, or a count of zero or less, queues nothing.
void queueMidiEvents(Instance& instance, const VstEvents* events) noexcept {
    if (events == nullptr) return;
    // The list really has numEvents entries, past the two the record declares.
    const auto* list = reinterpret_cast<VstEvent* const*>(reinterpret_cast<const unsigned char*>(events) +
                                                           offsetof(VstEvents, events));
    for (VstInt32 j = 0; j < events->numEvents; ++j) {
        const VstEvent* event = list[j];
        // The type has to be checked before the cast below, because only a MIDI record has the
        // fields read there.
        if (event == nullptr || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        MidiMessage m;
        // A negative offset would point before the block, so -5 becomes 0, the block's first
        // sample.
        m.offset = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
        // The record holds plain char, which may be signed. The cast turns -112 back into 0x90,
        // the status value that midiMessageSize needs.
        for (int b = 0; b < 3; ++b) m.data[b] = static_cast<std::uint8_t>(midi->midiData[b]);
        m.size = midiMessageSize(m.data[0]);
        if (!instance.plugin->queueMidiInput(m)) return;  // full: the rest is dropped
    }
}

namespace {

// The time query of every block; the answer converted when `wanted`.
// Inlined into the block's cycle: the record goes straight into its context.
__attribute__((always_inline)) inline TransportInfo queryTransport(const Instance& instance, bool wanted) noexcept {
    TransportInfo t;
    if (instance.host == nullptr) return t;
    auto* effect = const_cast<AEffect*>(&instance.effect);
    const VstIntPtr answer = instance.host(effect, audioMasterGetTime, 0, kTimeRequestMask, nullptr, 0.0f);
    if (answer == 0 || !wanted) return t;
    const auto* info = reinterpret_cast<const VstTimeInfo*>(answer);
    const VstInt32 flags = info->flags;
    t.valid = true;
    t.playing = (flags & kVstTransportPlaying) != 0;
    t.recording = (flags & kVstTransportRecording) != 0;
    t.cycleActive = (flags & kVstTransportCycleActive) != 0;
    t.tempoValid = (flags & kVstTempoValid) != 0;
    t.ppqPosValid = (flags & kVstPpqPosValid) != 0;
    if (t.tempoValid) t.tempo = info->tempo;
    if (t.ppqPosValid) t.ppqPos = info->ppqPos;
    if (flags & kVstBarsValid) t.barStartPos = info->barStartPos;
    if (flags & kVstCyclePosValid) {
        t.cycleStartPos = info->cycleStartPos;
        t.cycleEndPos = info->cycleEndPos;
    }
    t.samplePos = info->samplePos;
    if (flags & kVstTimeSigValid) {
        t.timeSigNumerator = info->timeSigNumerator;
        t.timeSigDenominator = info->timeSigDenominator;
    }
    return t;
}

}  // namespace

void sendMidiOut(Instance& instance, MidiSpan messages) noexcept {
    if (messages.size == 0 || instance.host == nullptr || instance.midiOut == nullptr) return;
    MidiOutRecords& out = *instance.midiOut;
    for (std::int32_t i = 0; i < messages.size; ++i) {
        VstMidiEvent& e = out.events[i];
        // The records are reused from block to block, so each is cleared first and the fields not
        // set here go out as zero.
        e = VstMidiEvent{};
        e.type = kVstMidiType;
        e.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
        e.deltaFrames = messages.data[i].offset;
        for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(messages.data[i].data[b]);
        // The list holds pointers, not copies. They point into the instance's own MidiOutRecords,
        // not this stack frame, so they outlast the call.
        out.list.events[i] = reinterpret_cast<VstEvent*>(&e);
    }
    out.list.numEvents = messages.size;
    out.list.reserved = 0;
    instance.host(&instance.effect, audioMasterProcessEvents, 0, 0, out.list.asEvents(), 0.0f);
}

namespace {

// The host at the cycle's two steps: the time query, and the MIDI output.
struct BlockHost {
    Instance& instance;
    TransportInfo transport(bool wanted) const noexcept { return queryTransport(instance, wanted); }
    void sendMidi(MidiSpan messages) const noexcept {
        if (messages.size > 0) sendMidiOut(instance, messages);
    }
};

// Inlined into its entry guard: a block makes one call of ours before the effect's.
__attribute__((always_inline)) inline void processReplacing(AEffect* effect, float** inputs, float** outputs,
                                                            VstInt32 sampleFrames) noexcept {
    Instance* instance = instanceOf(effect);
    if (instance == nullptr || sampleFrames < 1) return;
    BlockHost host{*instance};
    instance->plugin->runCycle({inputs, outputs, sampleFrames}, host);
}

}  // namespace

const AEffectProcessProc processReplacingEntry = hostEntry<&processReplacing>;

}  // namespace mpc::vst2
