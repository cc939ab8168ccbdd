/*
 * Keeps an effect's parameters and programs and runs the cycle around its process method.
 * Parameter changes, whether from plain values, text or a program, all pass through setNormalized,
 * which stores the value in an atomic cell and then notifies the effect. New rates and block sizes
 * only clear `prepared`, and the next resume or processBlock calls prepare. In each block, pending
 * resets come first, then queued MIDI is ordered, process runs, and the MIDI output is sent.
 */
#include "plugin.h"

#include "flush_to_zero.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace mpc {

Plugin::Plugin() = default;
Plugin::~Plugin() = default;

void Plugin::prepare(double, std::int32_t) {}
void Plugin::reset() {}
void Plugin::parameterChanged(std::int32_t, float) {}
void Plugin::saveExtraState(std::vector<std::uint8_t>&) {}
void Plugin::loadExtraState(const std::uint8_t*, std::uint32_t) {}
bool Plugin::formatParameter(std::int32_t, float, std::string&) { return false; }

// --- Parameters -------------------------------------------------------------

std::int32_t Plugin::addParameter(const ParamInfo& info) {
    // The cell is made and its room reserved before `params` grows, so an exception can't leave
    // the two lists with different lengths. The other methods use one index for both.
    auto cell = std::make_unique<ParamCell>(info.toNormalized(info.defaultValue));
    paramValues.reserve(paramValues.size() + 1);
    params.push_back(info);
    paramValues.push_back(std::move(cell));  // cannot throw after the reserve
    return numParameters() - 1;
}

float Plugin::plainValue(std::int32_t index) const {
    const auto i = static_cast<std::size_t>(index);
    return params[i].toPlain(paramValues[i]->load(std::memory_order_relaxed));
}

float Plugin::normalizedValue(std::int32_t index) const {
    if (!validParameter(index)) return 0.0f;
    return paramValues[static_cast<std::size_t>(index)]->load(std::memory_order_relaxed);
}

bool Plugin::setNormalized(std::int32_t index, float n) {
    // NaN fails both comparisons below and would be stored unlimited, so it has to be refused
    // here.
    if (!validParameter(index) || std::isnan(n)) return false;
    if (n > 1.0f) n = 1.0f;
    if (n < 0.0f) n = 0.0f;
    const auto i = static_cast<std::size_t>(index);
    paramValues[i]->store(n, std::memory_order_relaxed);
    // Called after the store, so an effect that reads plainValue inside the callback already sees
    // the new value.
    parameterChanged(index, params[i].toPlain(n));
    return true;
}

bool Plugin::setParameterPlain(std::int32_t index, float plain) {
    if (!validParameter(index) || std::isnan(plain)) return false;
    return setNormalized(index, params[static_cast<std::size_t>(index)].toNormalized(plain));
}

std::string Plugin::parameterText(std::int32_t index) {
    const float plain = plainValue(index);
    std::string text;
    if (formatParameter(index, plain, text)) return text;
    return params[static_cast<std::size_t>(index)].formatValue(plain);
}

bool Plugin::setParameterFromText(std::int32_t index, const char* text) {
    if (!validParameter(index) || text == nullptr) return false;
    const ParamInfo& info = params[static_cast<std::size_t>(index)];
    if (info.type == ParamType::Choice) {
        for (std::size_t k = 0; k < info.choices.size(); ++k) {
            // The label must match exactly, including case; its position is the plain value.
            // Typing a number does not select a choice.
            if (info.choices[k] == text) return setParameterPlain(index, static_cast<float>(k));
        }
        return false;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod stops at the first character it can't use, so "3.5 dB" sets 3.5, while "abc" moves
    // nothing and is refused.
    if (end == text) return false;
    return setParameterPlain(index, static_cast<float>(value));
}

// --- Programs ---------------------------------------------------------------

void Plugin::addPreset(const char* name, std::vector<float>&& values) {
    Preset preset;
    preset.name = name;
    preset.values = std::move(values);
    presets.push_back(std::move(preset));
}

void Plugin::setProgram(std::int32_t index) {
    if (index < 0 || index >= numPrograms()) return;
    currentProgram = index;
    const Preset& preset = presets[static_cast<std::size_t>(index)];
    // A shorter preset leaves the remaining parameters as they are; surplus values are ignored.
    const std::size_t count = std::min(params.size(), preset.values.size());
    for (std::size_t i = 0; i < count; ++i) {
        setParameterPlain(static_cast<std::int32_t>(i), preset.values[i]);
    }
    // The reset is left to processBlock, since this call may come from another thread. Release
    // order makes the parameter values stored above visible to the thread that sees the flag.
    resetPending.store(true, std::memory_order_release);
}

const char* Plugin::programName(std::int32_t index) const {
    if (presets.empty()) return index == 0 ? "Default" : nullptr;
    if (index < 0 || index >= numPrograms()) return nullptr;
    return presets[static_cast<std::size_t>(index)].name.c_str();
}

// --- Processing cycle ---------------------------------------------------------

void Plugin::setSampleRate(double rate) {
    sampleRate = rate;
    prepared = false;
}

void Plugin::setBlockSize(std::int32_t frames) {
    maxBlockSize = frames;
    prepared = false;
}

void Plugin::resume() {
    if (!prepared) {
        prepare(sampleRate, maxBlockSize);
        prepared = true;
    }
    reset();
    // Events queued before processing was switched on would otherwise sound in the first block.
    midiInCount = 0;
}

void Plugin::processBlock(float** inputs, float** outputs, std::int32_t numSamples) {
    ScopedFlushToZero flushToZero;

    if (!prepared) {
        prepare(sampleRate, maxBlockSize >= 1 ? maxBlockSize : numSamples);
        prepared = true;
    }
    // Reading and clearing in one step means a request that arrives during reset stays set for the
    // next block.
    if (resetPending.exchange(false, std::memory_order_seq_cst)) reset();
    if (numSamples > maxBlockSize) maxBlockSize = numSamples;

    ProcessContext context;
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = numInputs;
    // A host that passes no output array while announcing outputs gets a
    // block without outputs: the effect runs (its state advances) and writes nothing.
    context.numOutputs = outputs != nullptr ? numOutputs : 0;
    context.numSamples = numSamples;

    orderMidiInput(numSamples);
    context.midiEvents = midiIn;
    context.numMidiEvents = midiInCount;
    context.sampleRate = sampleRate;
    queryTransport(context.transport);

    for (std::int32_t i = 0; i < context.numOutputs; ++i) {
        float* out = outputs[i];
        if (out == nullptr) continue;
        bool inPlace = false;
        if (inputs != nullptr) {
            // A host may use one buffer as input and output. Clearing it would erase the input
            // before process reads it, so such outputs keep their contents and the others start
            // silent.
            for (std::int32_t j = 0; j < numInputs && !inPlace; ++j) inPlace = inputs[j] == out;
        }
        if (inPlace) continue;
        for (std::int32_t s = 0; s < numSamples; ++s) out[s] = 0.0f;
    }

    midiOutCount = 0;
    process(context);
    midiInCount = 0;
    flushMidiOut();
}

// --- MIDI queues --------------------------------------------------------------

void Plugin::orderMidiInput(std::int32_t numSamples) {
    // Stable insertion sort: equal offsets keep their arrival order.
    for (std::int32_t i = 1; i < midiInCount; ++i) {
        const MidiMessage m = midiIn[i];
        std::int32_t j = i;
        // The strict comparison is what keeps equal offsets in order. Sorting in place also avoids
        // allocation on the audio thread.
        while (j > 0 && m.offset < midiIn[j - 1].offset) {
            midiIn[j] = midiIn[j - 1];
            --j;
        }
        midiIn[j] = m;
    }
    for (std::int32_t i = 0; i < midiInCount; ++i) {
        // Offsets past the block move to its last frame: in 256 frames, 300 becomes 255. Coming
        // after the sort, this keeps late events in their original time order.
        if (midiIn[i].offset >= numSamples) midiIn[i].offset = numSamples - 1;
    }
}

bool Plugin::sendMidi(const MidiMessage& message) {
    if (midiOutCount >= kMaxMidiEvents) return false;
    midiOut[midiOutCount++] = message;
    return true;
}

}  // namespace mpc
