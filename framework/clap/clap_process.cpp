// The processing cycle seen from CLAP: the block is cut at the times of its
// parameter events and the core's cycle runs on each piece, so a change
// takes effect at its own frame. MIDI input is handed to the piece it falls
// into; MIDI output goes back stamped with its frame in the whole block.
#include "clap_instance.h"
#include "fp_bits.h"
#include "host_entry.h"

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

// The host's channels of one port as the core takes them (`channels`
// entries, missing ones null): the host's own array when it has them all,
// else a copy in `scratch`. Null when the plug-in has no such channels.
__attribute__((always_inline)) inline float** portChannels(float* (&scratch)[kMaxChannels],
                                                          const clap_audio_buffer_t* buffers, std::uint32_t count,
                                                          std::int32_t channels) noexcept {
    if (channels <= 0) return nullptr;
    const clap_audio_buffer_t* port = count > 0 ? buffers : nullptr;
    float** data = port != nullptr ? port->data32 : nullptr;
    const std::uint32_t have = data != nullptr ? port->channel_count : 0;
    if (have >= static_cast<std::uint32_t>(channels)) return data;
    for (std::int32_t ch = 0; ch < channels; ++ch) {
        scratch[ch] = static_cast<std::uint32_t>(ch) < have ? data[ch] : nullptr;
    }
    return scratch;
}

// `channels` entries of `from`, each moved `offset` frames on (null stays null).
float** movedChannels(float* (&to)[kMaxChannels], float* const* from, std::int32_t channels,
                      std::uint32_t offset) noexcept {
    if (from == nullptr) return nullptr;
    for (std::int32_t ch = 0; ch < channels; ++ch) to[ch] = from[ch] != nullptr ? from[ch] + offset : nullptr;
    return to;
}

// A piece's MIDI output to the host's list: `length` frames from `position`
// in the block, in time order after `lastTime` (which it moves on).
void pushMidi(const clap_output_events_t* out, MidiSpan messages, std::uint32_t position, std::uint32_t length,
              std::uint32_t& lastTime) noexcept {
    if (messages.size == 0 || out == nullptr || out->try_push == nullptr) return;
    for (const MidiMessage& m : messages) {
        std::uint32_t offset = m.offset > 0 ? static_cast<std::uint32_t>(m.offset) : 0;
        if (offset >= length) offset = length - 1;
        std::uint32_t time = position + offset;
        if (time < lastTime) time = lastTime;  // the host gets them in time order
        lastTime = time;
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

// The block being processed: where the next piece starts and what waits for it.
class BlockRun {
public:
    BlockRun(Instance& instance, const clap_process_t& block) noexcept
        : instance_(instance),
          plugin_(*instance.plugin),
          block_(block),
          d_(plugin_.descriptor()),
          inputs_(portChannels(inputScratch_, block.audio_inputs, block.audio_inputs_count, d_.numInputs)),
          outputs_(portChannels(outputScratch_, block.audio_outputs, block.audio_outputs_count, d_.numOutputs)) {}

    // The block with its `count` events (count > 0); TakesChanges: the
    // effect takes parameter changes (Instance::parameterChanges is there).
    template <bool TakesChanges>
    void run(const clap_input_events_t* in, std::uint32_t count) noexcept {
        const std::uint32_t frames = block_.frames_count;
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
                const auto& event = *reinterpret_cast<const clap_event_param_value_t*>(header);
                if (TakesChanges) {
                    holdChange(time, event);  // the effect applies it at its frame
                } else {
                    runTo(time);
                    applyParamValue(plugin_, event);
                }
            } else if (header->type == kEventMidi) {
                if (header->size < sizeof(clap_event_midi_t) || frames == 0) continue;
                holdMidi(time < frames ? time : frames - 1, *reinterpret_cast<const clap_event_midi_t*>(header));
            }
        }
        runTo(frames);
    }

private:
    // A value for an effect that takes parameter changes: it goes with the
    // piece it falls into (the block, unless the list fills up first).
    void holdChange(std::uint32_t time, const clap_event_param_value_t& event) noexcept {
        // Automation mostly moves one parameter: the last one found first.
        if (event.param_id != lastId_) {
            lastId_ = event.param_id;
            lastIndex_ = plugin_.findParameterByNumericId(event.param_id);
        }
        if (lastIndex_ < 0 || isNaN(event.value)) return;
        if (changeCount_ == kMaxParameterChanges) runTo(time);  // the changes so far with the frames before
        ParameterChange& change = changes_[changeCount_++];
        change.offset = static_cast<std::int32_t>(time - position_);
        change.index = lastIndex_;  // from the member, which keeps no register over runTo
        change.plain = narrowToFloat(event.value);
    }

    void holdMidi(std::uint32_t time, const clap_event_midi_t& event) noexcept {
        if (instance_.pendingMidi == nullptr || pendingCount_ >= kMaxMidiEvents) return;
        PendingMidi& p = instance_.pendingMidi[pendingCount_++];
        p.time = time;
        for (int b = 0; b < 3; ++b) p.message.data[b] = event.data[b];
        p.message.size = midiMessageSize(event.data[0]);
    }

    // Runs the core's cycle over [position_, end). Inlined at both its
    // calls: a block without events makes no call of ours but the effect's.
    __attribute__((always_inline)) void runTo(std::uint32_t end) noexcept {
        if (changeCount_ > 0) plugin_.setParameterChanges(changes_, changeCount_);
        if (end <= position_) {
            if (changeCount_ > 0) finishChanges();  // no frames: stored all the same
            return;
        }
        const std::uint32_t length = end - position_;

        if (pendingCount_ > 0) handMidi(end);

        // The block's channels, moved to where this piece starts.
        float* pieceInputs[kMaxChannels];
        float* pieceOutputs[kMaxChannels];
        float** inputs = inputs_;
        float** outputs = outputs_;
        if (position_ > 0) {
            inputs = movedChannels(pieceInputs, inputs_, d_.numInputs, position_);
            outputs = movedChannels(pieceOutputs, outputs_, d_.numOutputs, position_);
        }
        const AudioBlock audio{inputs, outputs, static_cast<std::int32_t>(length)};
        PieceHost host{*this, length};
        plugin_.runCycle(audio, host);
        if (changeCount_ > 0) finishChanges();
        position_ = end;
    }

    // What the effect left of the piece's changes is stored now.
    void finishChanges() noexcept {
        plugin_.finishParameterChanges();
        changeCount_ = 0;
    }

    // MIDI held so far lies before `end`, except events at `end` itself:
    // times do not decrease, so those are the last ones held.
    void handMidi(std::uint32_t end) noexcept {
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
    }

    // The host at the cycle's two steps, for the piece of `length` frames
    // from position_: the transport there, and the piece's MIDI output.
    struct PieceHost {
        BlockRun& run;
        std::uint32_t length;
        TransportInfo transport(bool wanted) const noexcept {
            if (!wanted) return TransportInfo{};
            return transportOf(run.block_.transport, run.plugin_.sampleRate(), run.position_);
        }
        void sendMidi(MidiSpan messages) const noexcept { run.sendMidi(messages, length); }
    };

    void sendMidi(MidiSpan messages, std::uint32_t length) noexcept {
        pushMidi(block_.out_events, messages, position_, length, lastOutTime_);
    }

    Instance& instance_;
    Plugin& plugin_;
    const clap_process_t& block_;
    const PluginDescriptor& d_;
    float* inputScratch_[kMaxChannels];
    float* outputScratch_[kMaxChannels];
    float** inputs_;   // the block's channels from its first frame (null: none)
    float** outputs_;
    std::uint32_t position_ = 0;
    std::int32_t pendingCount_ = 0;
    ParameterChange* const changes_ = instance_.parameterChanges.get();  // null: the effect takes none
    std::int32_t changeCount_ = 0;  // of changes_
    clap_id lastId_ = kInvalidId;    // the parameter of the last value held, and its index
    std::int32_t lastIndex_ = -1;
    std::uint32_t lastOutTime_ = 0;
};

// A block without events: one piece, from its first frame to its last.
struct WholeBlockHost {
    const clap_process_t& block;
    const Plugin& plugin;
    TransportInfo transport(bool wanted) const noexcept {
        return wanted ? transportOf(block.transport, plugin.sampleRate(), 0) : TransportInfo{};
    }
    void sendMidi(MidiSpan messages) const noexcept {
        std::uint32_t lastTime = 0;
        pushMidi(block.out_events, messages, 0, block.frames_count, lastTime);
    }
};

__attribute__((always_inline)) inline std::int32_t pluginProcess(const clap_plugin_t* p,
                                                                  const clap_process_t* block) noexcept {
    Instance* instance = instanceOf(p);
    // Processing implies active: start_processing needs an active plug-in,
    // and deactivate stops processing first.
    if (instance == nullptr || block == nullptr || !instance->processing.load()) return kProcessError;
    const clap_input_events_t* in = block->in_events;
    const std::uint32_t count = in != nullptr && in->size != nullptr && in->get != nullptr ? in->size(in) : 0;
    if (count > 0) {
        BlockRun run(*instance, *block);
        if (instance->parameterChanges != nullptr) {
            run.run<true>(in, count);
        } else {
            run.run<false>(in, count);
        }
        return kProcessContinue;
    }
    Plugin& plugin = *instance->plugin;
    const PluginDescriptor& d = plugin.descriptor();
    float* inputScratch[kMaxChannels];
    float* outputScratch[kMaxChannels];
    const AudioBlock audio{portChannels(inputScratch, block->audio_inputs, block->audio_inputs_count, d.numInputs),
                           portChannels(outputScratch, block->audio_outputs, block->audio_outputs_count, d.numOutputs),
                           static_cast<std::int32_t>(block->frames_count)};
    if (audio.numSamples > 0) {  // frame counts past the int32 range do nothing, as in BlockRun
        WholeBlockHost host{*block, plugin};
        plugin.runCycle(audio, host);
    }
    return kProcessContinue;
}

}  // namespace

const ProcessFn kPluginProcess = hostEntry<&pluginProcess>;

}  // namespace mpc::clapbind
