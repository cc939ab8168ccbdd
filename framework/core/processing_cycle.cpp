// The processing cycle, the one every binding runs, and the settings around it.
#include "flush_to_zero.h"
#include "plugin.h"

namespace mpc {
namespace {

// The MIDI input of effects without MIDI queues: never null, always empty.
const MidiMessage kNoMidi[1] = {};

}  // namespace

void Plugin::setSampleRate(double rate) noexcept {
    sampleRate_ = rate;
    prepared_ = false;
}

void Plugin::setBlockSize(std::int32_t frames) noexcept {
    maxBlockSize_ = frames;
    prepared_ = false;
}

void Plugin::resume() {
    if (!prepared_) {
        prepare(sampleRate_, maxBlockSize_);
        prepared_ = true;
    }
    reset();
    if (midi_) midi_->clearInput();
}

bool Plugin::queueMidiInput(const MidiMessage& message) noexcept {
    return midi_ != nullptr && descriptor_.takesMidi() && midi_->pushInput(message);
}

bool Plugin::sendMidi(const MidiMessage& message) noexcept {
    return midi_ != nullptr && descriptor_.sendsMidi && midi_->pushOutput(message);
}

MidiSpan Plugin::processBlock(const AudioBlock& block, const TransportInfo& transport) noexcept {
    if (block.numSamples < 1) return {};
    ScopedFpEnvironment fpEnvironment;
    try {
        runCycle(block, transport);
    } catch (...) {
        // The effect failed: the block is silent and sends nothing.
        const std::int32_t outputs = block.outputs != nullptr ? descriptor_.numOutputs : 0;
        for (std::int32_t i = 0; i < outputs; ++i) {
            float* out = block.outputs[i];
            if (out == nullptr) continue;
            for (std::int32_t s = 0; s < block.numSamples; ++s) out[s] = 0.0f;
        }
        if (midi_) {
            midi_->clearInput();
            midi_->clearOutput();
        }
    }
    return midi_ ? midi_->output() : MidiSpan{};
}

// Inlined into processBlock, its only caller: one call less per block.
inline __attribute__((always_inline)) void Plugin::runCycle(const AudioBlock& block, const TransportInfo& transport) {
    const std::int32_t numSamples = block.numSamples;
    if (!prepared_) {
        prepare(sampleRate_, maxBlockSize_ >= 1 ? maxBlockSize_ : numSamples);
        prepared_ = true;
    }
    // The exchange only when a request is there: most blocks have none.
    if (resetPending_.load(std::memory_order_relaxed) &&
        resetPending_.exchange(false, std::memory_order_seq_cst)) {
        reset();
    }
    if (numSamples > maxBlockSize_) maxBlockSize_ = numSamples;

    // Every member written once, in order (no zeroing of the whole record
    // first). A host that passes no output array while announcing outputs
    // gets a block without outputs: the effect runs (its state advances) and
    // writes nothing.
    float** inputs = block.inputs;
    float** outputs = block.outputs;
    // Two loads of their own, not one wide load over both: the binding
    // stored them one by one, and a load that spans two stores is not
    // forwarded from them; it waits until they are written to memory, that
    // is until everything before them (the previous block) has completed.
    __asm__("" : "+r"(inputs), "+r"(outputs));
    ProcessContext context{inputs,
                           outputs,
                           descriptor_.numInputs,
                           outputs != nullptr ? descriptor_.numOutputs : 0,
                           numSamples,
                           kNoMidi,
                           0,
                           sampleRate_,
                           transport};
    if (midi_) {
        midi_->orderInput(numSamples);
        const MidiSpan input = midi_->input();
        context.midiEvents = input.data;
        context.numMidiEvents = input.size;
        midi_->clearOutput();
    }
    if (!descriptor_.writesAllOutputs) clearOutputs(context);

    process(context);
    if (midi_) midi_->clearInput();
}

// Outputs that are not also inputs start silent; an output that shares its
// buffer with an input still holds that input when process starts.
void Plugin::clearOutputs(const ProcessContext& context) const noexcept {
    for (std::int32_t i = 0; i < context.numOutputs; ++i) {
        float* out = context.outputs[i];
        if (out == nullptr) continue;
        bool inPlace = false;
        if (context.inputs != nullptr) {
            for (std::int32_t j = 0; j < context.numInputs && !inPlace; ++j) {
                inPlace = context.inputs[j] == out;
            }
        }
        if (inPlace) continue;
        for (std::int32_t s = 0; s < context.numSamples; ++s) out[s] = 0.0f;
    }
}

}  // namespace mpc
