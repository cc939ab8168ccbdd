#include "quarn_crush.h"

#include <cstring>

namespace quarn {

QUARNCrush::QUARNCrush() : Plugin(kDescriptor) {
    struct Row {
        const char* id;
        const char* name;
        const char* unit;
        float minValue, maxValue, defaultValue;
        std::int32_t decimals;
        const char* description;
    };
    const Row rows[] = {
        {"bits", "Bits", "bit", 1.0f, 16.0f, 8.0f, 1,
         "Bit depth: each held sample is rounded to 2^(bits - 1) steps per unit"},
        {"downsample", "Downsample", "x", 1.0f, 64.0f, 2.0f, 1,
         "Sample-and-hold: a new input value every N frames, held in between"},
        {"tone", "Tone", "%", 0.0f, 100.0f, 80.0f, 0,
         "Low-pass after the crusher: 100 % passes everything, lower darkens"},
        {"mix", "Mix", "%", 0.0f, 100.0f, 100.0f, 0,
         "Share of the crushed signal: 0 % is the dry input, 100 % only the crushed one"},
    };
    mpc::ParamInfo info;
    for (const Row& row : rows) {
        info.id = row.id;
        info.name = row.name;
        info.unit = row.unit;
        info.description = row.description;
        info.minValue = row.minValue;
        info.maxValue = row.maxValue;
        info.defaultValue = row.defaultValue;
        info.skew = 1.0f;
        info.decimals = row.decimals;
        addParameter(info);
    }

    addPreset("Init 8-bit", {{"bits", 8}, {"downsample", 2}, {"tone", 80}, {"mix", 100}});
    addPreset("12-bit Sampler", {{"bits", 12}, {"downsample", 2}, {"tone", 70}, {"mix", 100}});
    addPreset("Console Grit", {{"bits", 6}, {"downsample", 4}, {"tone", 60}, {"mix", 60}});
    addPreset("Broken Radio", {{"bits", 4}, {"downsample", 12}, {"tone", 35}, {"mix", 100}});
    addPreset("Subtle Dust", {{"bits", 10}, {"downsample", 1}, {"tone", 90}, {"mix", 30}});
    addRemoteControlPage("Crush", {"bits", "downsample", "tone", "mix"});

    refreshSettings();
}

// The sample rate goes unused: the constants derive from the parameters alone.
void QUARNCrush::prepare(double, std::int32_t) { reset(); }

void QUARNCrush::reset() { state_ = CrushState{}; }

// The setting of parameter `index` again, when the bits of its plain value
// `value` changed since it was last worked out.
__attribute__((always_inline)) inline void QUARNCrush::derive(std::int32_t index, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits == derivedFrom_[index]) return;
    derivedFrom_[index] = bits;
    switch (index) {
    case kBits: settings_.steps = settings::steps(value); break;
    case kDownsample: settings_.factor = settings::factor(value); break;
    case kTone: settings_.coeff = settings::coeff(value); break;
    case kMix:
        settings_.wet = settings::wet(value);
        settings_.dry = 1.0f - settings_.wet;
        break;
    default: break;
    }
}

// Out of line, as it is rare. Each setting is worked out again only when its
// own parameter changed.
__attribute__((noinline)) void QUARNCrush::refreshSettings() {
    settingsGeneration_ = parameterGeneration();
    for (std::int32_t index = kBits; index <= kMix; ++index) derive(index, plainValue(index));
}

// The block, with the settings as they are.
inline void QUARNCrush::crush(const mpc::ProcessContext& context) {
    // A block of no frames leaves everything as it is, in crushBlock too.
    const mpc::AudioBuffers audio = context.buffers();
    // A member, not a temporary: the call is the last thing done, a jump.
    buffers_ = {audio.inputs, audio.outputs, audio.numInputs, audio.numOutputs};
    crushBlock(settings_, state_, buffers_, context.numSamples);
}

// A block with parameter changes: one segment from each change's frame to
// the next, under the settings from then on, all in one run of the kernel.
void QUARNCrush::crushInSegments(const mpc::ProcessContext& context) {
    const std::int32_t frames = context.numSamples;
    std::int32_t count = 0;
    std::int32_t position = 0;
    segments_[0].settings = settings_;
    for (std::int32_t k = 0; k < context.numParameterChanges; ++k) {
        // In frame order, as the context holds them: one before `position`
        // acts there. None past the block, whatever the binding hands on.
        std::int32_t at = context.parameterChanges[k].offset;
        if (at > frames) at = frames;
        if (at > position) {
            segments_[count++].frames = at - position;
            position = at;
        }
        float value;
        const std::int32_t index = applyNextParameterChange(value);
        if (index < 0) break;  // none left (not while k counts them)
        derive(index, value);
        segments_[count].settings = settings_;
    }
    // The stores count in the generation refreshSettings took: a change from
    // another thread during the block makes the next block derive again.
    if (frames > position) segments_[count++].frames = frames - position;
    if (count == 0) return;
    const mpc::AudioBuffers audio = context.buffers();
    buffers_ = {audio.inputs, audio.outputs, audio.numInputs, audio.numOutputs};
    crushSegments(segments_, count, state_, buffers_);
}

__attribute__((noinline)) void QUARNCrush::refreshAndCrush(const mpc::ProcessContext& context) {
    refreshSettings();
    if (context.numParameterChanges > 0) {
        crushInSegments(context);
    } else {
        crush(context);
    }
}

void QUARNCrush::process(mpc::ProcessContext& context) {
    // The block constants change only with the parameters (a block with
    // parameter changes counts as one). Either way the block ends in a jump,
    // so that this path saves no registers.
    if (parameterGeneration() != settingsGeneration_) {
        refreshAndCrush(context);
        return;
    }
    crush(context);
}

}  // namespace quarn
