// The settings around the processing cycle, and the cycle for callers outside a binding.
#include "fp_environment.h"
#include "plugin.h"

namespace mpc {

void Plugin::setSampleRate(double rate) noexcept {
    sampleRate_ = rate;
    pending_.fetch_or(kPrepare, std::memory_order_relaxed);
}

void Plugin::setBlockSize(std::int32_t frames) noexcept {
    maxBlockSize_ = frames;
    pending_.fetch_or(kPrepare, std::memory_order_relaxed);
}

void Plugin::resume() {
    if ((pending_.load(std::memory_order_relaxed) & kPrepare) != 0) {
        prepare(sampleRate_, maxBlockSize_);
        context_.sampleRate = sampleRate_;
        pending_.fetch_and(~kPrepare, std::memory_order_relaxed);
    }
    reset();
    if (midi_) midi_->clearInput();
}

// The block's first steps when pending_ asks for them: prepare (once it
// succeeded, it is done), then a requested reset (taken once, by the exchange).
void Plugin::attendPending(std::int32_t numSamples) {
    if ((pending_.load(std::memory_order_relaxed) & kPrepare) != 0) {
        prepare(sampleRate_, maxBlockSize_ >= 1 ? maxBlockSize_ : numSamples);
        context_.sampleRate = sampleRate_;
        pending_.fetch_and(~kPrepare, std::memory_order_relaxed);
    }
    if ((pending_.load(std::memory_order_relaxed) & kReset) != 0 &&
        (pending_.fetch_and(~kReset, std::memory_order_seq_cst) & kReset) != 0) {
        reset();
    }
}

void Plugin::resetSignalState() {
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
    // A host side with the answers at hand.
    struct Fixed {
        const TransportInfo& given;
        MidiSpan sent;
        TransportInfo transport(bool wanted) const noexcept { return wanted ? given : TransportInfo{}; }
        void sendMidi(MidiSpan messages) noexcept { sent = messages; }
    } host{transport, {}};
    const ScopedFpEnvironment environment;
    runCycle(block, host);
    return host.sent;
}

// The effect failed: the block is silent and sends nothing.
void Plugin::silenceFailedBlock(const ProcessContext& context) noexcept {
    for (std::int32_t i = 0; i < context.numOutputs; ++i) {
        float* out = context.outputs[i];
        if (out == nullptr) continue;
        for (std::int32_t s = 0; s < context.numSamples; ++s) out[s] = 0.0f;
    }
    if (midi_) {
        midi_->clearInput();
        midi_->clearOutput();
    }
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
