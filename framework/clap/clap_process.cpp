// The processing cycle seen from CLAP: the block is cut at the times of its
// parameter events and the core's cycle runs on each piece, so a change
// takes effect at its own frame. MIDI input is handed to the piece it falls
// into; MIDI output goes back stamped with its frame in the whole block.
#include "clap_instance.h"

namespace mpc::clapbind {
namespace {

using namespace clap;

// The core's transport record from CLAP's, advanced by `frames` into the block.
TransportInfo transportOf(const clap_event_transport_t* t, double sampleRate, std::uint32_t frames) noexcept {
    TransportInfo info;
    if (t == nullptr) return info;
    const std::uint32_t flags = t->flags;
    info.valid = true;
    info.playing = (flags & kTransportIsPlaying) != 0;
    info.recording = (flags & kTransportIsRecording) != 0;
    info.cycleActive = (flags & kTransportIsLoopActive) != 0;
    info.tempoValid = (flags & kTransportHasTempo) != 0;
    info.ppqPosValid = (flags & kTransportHasBeatsTimeline) != 0;
    const double beatFactor = static_cast<double>(kBeatTimeFactor);
    if (info.tempoValid) info.tempo = t->tempo;
    if (info.ppqPosValid) {
        info.ppqPos = static_cast<double>(t->song_pos_beats) / beatFactor;
        info.barStartPos = static_cast<double>(t->bar_start) / beatFactor;
        info.cycleStartPos = static_cast<double>(t->loop_start_beats) / beatFactor;
        info.cycleEndPos = static_cast<double>(t->loop_end_beats) / beatFactor;
    }
    if (flags & kTransportHasSecondsTimeline) {
        info.samplePos = static_cast<double>(t->song_pos_seconds) / static_cast<double>(kSecTimeFactor) * sampleRate;
    }
    if (flags & kTransportHasTimeSignature) {
        info.timeSigNumerator = t->tsig_num;
        info.timeSigDenominator = t->tsig_denom;
    }
    if (frames > 0) {
        info.samplePos += frames;
        if (info.ppqPosValid && info.tempoValid && sampleRate > 0.0) {
            info.ppqPos += static_cast<double>(frames) * info.tempo / (60.0 * sampleRate);
        }
    }
    return info;
}

// The host's buffers of one port, as channel pointers `offset` frames in.
void channelsAt(float* (&out)[kMaxChannels], const clap_audio_buffer_t* buffers, std::uint32_t count,
                std::int32_t channels, std::uint32_t offset) noexcept {
    const clap_audio_buffer_t* port = count > 0 ? buffers : nullptr;
    for (std::int32_t ch = 0; ch < channels; ++ch) {
        float* base = nullptr;
        if (port != nullptr && port->data32 != nullptr && static_cast<std::uint32_t>(ch) < port->channel_count) {
            base = port->data32[ch];
        }
        out[ch] = base != nullptr ? base + offset : nullptr;
    }
}

// The block being processed: where the next piece starts and what waits for it.
class BlockRun {
public:
    BlockRun(Instance& instance, const clap_process_t& block) noexcept
        : instance_(instance), plugin_(*instance.plugin), block_(block), d_(plugin_.descriptor()) {
        channelsAt(inputs_, block_.audio_inputs, block_.audio_inputs_count, d_.numInputs, 0);
        channelsAt(outputs_, block_.audio_outputs, block_.audio_outputs_count, d_.numOutputs, 0);
    }

    void run() noexcept {
        const std::uint32_t frames = block_.frames_count;
        const clap_input_events_t* in = block_.in_events;
        const std::uint32_t count = in != nullptr && in->size != nullptr && in->get != nullptr ? in->size(in) : 0;
        std::uint32_t lastTime = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const clap_event_header_t* header = in->get(in, i);
            if (header == nullptr || header->space_id != kCoreEventSpaceId) continue;
            // Times are made non-decreasing and kept inside the block: an
            // event out of order acts with the one before it, an event past
            // the end at the end (so the next block has it).
            std::uint32_t time = header->time > lastTime ? header->time : lastTime;
            if (time > frames) time = frames;
            lastTime = time;
            if (header->type == kEventParamValue) {
                if (header->size < sizeof(clap_event_param_value_t)) continue;
                runTo(time);
                applyParamEvent(plugin_, header);
            } else if (header->type == kEventMidi) {
                if (header->size < sizeof(clap_event_midi_t) || frames == 0) continue;
                holdMidi(time < frames ? time : frames - 1, *reinterpret_cast<const clap_event_midi_t*>(header));
            }
        }
        runTo(frames);
    }

private:
    void holdMidi(std::uint32_t time, const clap_event_midi_t& event) noexcept {
        if (instance_.pendingMidi == nullptr || pendingCount_ >= kMaxMidiEvents) return;
        PendingMidi& p = instance_.pendingMidi[pendingCount_++];
        p.time = time;
        for (int b = 0; b < 3; ++b) p.message.data[b] = event.data[b];
        p.message.size = midiMessageSize(event.data[0]);
    }

    // Runs the core's cycle over [position_, end).
    void runTo(std::uint32_t end) noexcept {
        if (end <= position_) return;
        const std::uint32_t length = end - position_;

        // MIDI held so far lies before `end`, except events at `end` itself:
        // times do not decrease, so those are the last ones held.
        std::int32_t handed = 0;
        while (handed < pendingCount_ && instance_.pendingMidi[handed].time < end) {
            MidiMessage m = instance_.pendingMidi[handed].message;
            m.offset = static_cast<std::int32_t>(instance_.pendingMidi[handed].time - position_);
            plugin_.queueMidiInput(m);
            ++handed;
        }
        for (std::int32_t k = handed; k < pendingCount_; ++k) {
            instance_.pendingMidi[k - handed] = instance_.pendingMidi[k];
        }
        pendingCount_ -= handed;

        // The block's channels, moved to where this piece starts.
        float* pieceInputs[kMaxChannels];
        float* pieceOutputs[kMaxChannels];
        float** inputs = inputs_;
        float** outputs = outputs_;
        if (position_ > 0) {
            inputs = pieceInputs;
            outputs = pieceOutputs;
            for (std::int32_t ch = 0; ch < d_.numInputs; ++ch) {
                inputs[ch] = inputs_[ch] != nullptr ? inputs_[ch] + position_ : nullptr;
            }
            for (std::int32_t ch = 0; ch < d_.numOutputs; ++ch) {
                outputs[ch] = outputs_[ch] != nullptr ? outputs_[ch] + position_ : nullptr;
            }
        }
        const AudioBlock audio{d_.numInputs > 0 ? inputs : nullptr, d_.numOutputs > 0 ? outputs : nullptr,
                               static_cast<std::int32_t>(length)};
        PieceHost host{*this, length};
        plugin_.runCycle(audio, host);
        position_ = end;
    }

    // The host at the cycle's two steps, for the piece of `length` frames
    // from position_: the transport there, and the piece's MIDI output.
    struct PieceHost {
        BlockRun& run;
        std::uint32_t length;
        TransportInfo transport() const noexcept {
            return transportOf(run.block_.transport, run.plugin_.sampleRate(), run.position_);
        }
        void sendMidi(MidiSpan messages) const noexcept { run.sendMidi(messages, length); }
    };

    void sendMidi(MidiSpan messages, std::uint32_t length) noexcept {
        const clap_output_events_t* out = block_.out_events;
        if (messages.size == 0 || out == nullptr || out->try_push == nullptr) return;
        for (const MidiMessage& m : messages) {
            std::uint32_t offset = m.offset > 0 ? static_cast<std::uint32_t>(m.offset) : 0;
            if (offset >= length) offset = length - 1;
            std::uint32_t time = position_ + offset;
            if (time < lastOutTime_) time = lastOutTime_;  // the host gets them in time order
            lastOutTime_ = time;
            clap_event_midi_t event{};
            event.header.size = sizeof event;
            event.header.time = time;
            event.header.space_id = kCoreEventSpaceId;
            event.header.type = kEventMidi;
            event.header.flags = 0;
            event.port_index = 0;
            for (int b = 0; b < 3; ++b) event.data[b] = b < m.size ? m.data[b] : 0;
            if (!out->try_push(out, &event.header)) return;  // the host's list is full
        }
    }

    Instance& instance_;
    Plugin& plugin_;
    const clap_process_t& block_;
    const PluginDescriptor& d_;
    float* inputs_[kMaxChannels];   // the block's channels from its first frame
    float* outputs_[kMaxChannels];
    std::uint32_t position_ = 0;
    std::int32_t pendingCount_ = 0;
    std::uint32_t lastOutTime_ = 0;
};

}  // namespace

std::int32_t pluginProcess(const clap_plugin_t* p, const clap_process_t* block) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr || block == nullptr || !instance->active.load() || !instance->processing.load()) {
        return kProcessError;
    }
    BlockRun(*instance, *block).run();
    return kProcessContinue;
}

}  // namespace mpc::clapbind
