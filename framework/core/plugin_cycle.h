// The processing cycle, the one every binding runs. A template over the
// binding's host side, so that the two host steps cost a binding no more than
// a call of its own (and nothing where the answer is at hand). Included by
// plugin.h.
#pragma once

#include "plugin.h"
#include "separate_loads.h"

namespace mpc {

// The MIDI input of effects without MIDI queues: never null, always empty.
inline constexpr MidiMessage kNoMidiInput[1] = {};

template <class BlockHost>
__attribute__((always_inline)) inline void Plugin::runCycle(const AudioBlock& block, BlockHost& host) noexcept {
    // An effect without MIDI runs a cycle without its steps.
    if (midi_) {
        runCycleOf<true>(block, host);
    } else {
        runCycleOf<false>(block, host);
    }
}

template <bool WithMidi, class BlockHost>
__attribute__((always_inline)) inline void Plugin::runCycleOf(const AudioBlock& block, BlockHost& host) noexcept {
    const std::int32_t numSamples = block.numSamples;
    if (numSamples < 1) return;
    // The block's buffers go into the context first: a failed block is
    // silenced from there. A host that passes no output array while
    // announcing outputs gets a block without outputs: the effect runs (its
    // state advances) and writes nothing.
    ProcessContext& context = context_;
    {
        float** inputs = block.inputs;
        float** outputs = block.outputs;
        loadSeparately(inputs, outputs);  // the binding stored them one by one
        context.inputs = inputs;
        context.outputs = outputs;
        context.numOutputs = outputs != nullptr ? descriptor_.numOutputs : 0;
        context.numSamples = numSamples;
    }
    try {
        // Most blocks have neither a prepare nor a reset to do.
        if (pending_.load(std::memory_order_relaxed) != 0) attendPending(numSamples);
        if (numSamples > maxBlockSize_) maxBlockSize_ = numSamples;

        if (WithMidi) {
            midi_->orderInput(numSamples);
            const MidiSpan midiInput = midi_->input();
            context.midiEvents = midiInput.data;
            context.numMidiEvents = midiInput.size;
            midi_->clearOutput();
        }
        if (descriptor_.readsTransport) {
            context.transport = host.transport(true);
        } else {
            static_cast<void>(host.transport(false));  // asked all the same; the record keeps its defaults
        }
        if (!descriptor_.writesAllOutputs) clearOutputs(context);

        process(context);
        if (WithMidi) midi_->clearInput();
    } catch (...) {
        silenceFailedBlock(context);
    }
    if (WithMidi) host.sendMidi(midi_->output());
}

}  // namespace mpc
