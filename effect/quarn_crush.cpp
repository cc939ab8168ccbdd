#include "quarn_crush.h"

#include "crush_kernel.h"

namespace quarn {

QUARNCrush::QUARNCrush() {
    effectName = "QUARN Crush";
    vendorName = "QUARN Audio";
    uniqueId = 0x51524B37;  // 'QRK7'
    version = 1000;

    struct Row {
        const char* id;
        const char* name;
        const char* unit;
        float minValue, maxValue, defaultValue;
        std::int32_t decimals;
    };
    const Row rows[] = {
        {"bits", "Bits", "bit", 1.0f, 16.0f, 8.0f, 1},
        {"downsample", "Downsample", "x", 1.0f, 64.0f, 2.0f, 1},
        {"tone", "Tone", "%", 0.0f, 100.0f, 80.0f, 0},
        {"mix", "Mix", "%", 0.0f, 100.0f, 100.0f, 0},
    };
    mpc::ParamInfo info;
    for (const Row& row : rows) {
        info.id = row.id;
        info.name = row.name;
        info.unit = row.unit;
        info.minValue = row.minValue;
        info.maxValue = row.maxValue;
        info.defaultValue = row.defaultValue;
        info.skew = 1.0f;
        info.decimals = row.decimals;
        addParameter(info);
    }

    addPreset("Init 8-bit", {8.0f, 2.0f, 80.0f, 100.0f});
    addPreset("12-bit Sampler", {12.0f, 2.0f, 70.0f, 100.0f});
    addPreset("Console Grit", {6.0f, 4.0f, 60.0f, 60.0f});
    addPreset("Broken Radio", {4.0f, 12.0f, 35.0f, 100.0f});
    addPreset("Subtle Dust", {10.0f, 1.0f, 90.0f, 30.0f});
}

void QUARNCrush::prepare(double, std::int32_t) { reset(); }

void QUARNCrush::reset() {
    heldSample[0] = heldSample[1] = 0.0f;
    filterState[0] = filterState[1] = 0.0f;
    phase = 0.0f;
}

void QUARNCrush::parameterChanged(std::int32_t, float) {}

void QUARNCrush::process(mpc::ProcessContext& context) {
    const CrushSettings settings =
        crushSettings(plainValue(kBits), plainValue(kDownsample), plainValue(kTone), plainValue(kMix));
    if (context.numSamples < 1) return;

    CrushState state{{heldSample[0], heldSample[1]}, {filterState[0], filterState[1]}, phase};
    CrushBuffers buffers{context.inputs, context.outputs, context.numInputs, context.numOutputs};
    crushBlock(settings, state, buffers, context.numSamples);

    // A NaN or infinite input would poison the filter for good: start clean instead.
    if (!state.finite()) state = CrushState{};
    heldSample[0] = state.held[0];
    heldSample[1] = state.held[1];
    filterState[0] = state.filter[0];
    filterState[1] = state.filter[1];
    phase = state.phase;
}

}  // namespace quarn
