// The framework's test effect: it records every call the core makes of it
// (prepare, reset, process with what the block held, parameter changes,
// extra state) and can be told what to do inside process. Test effects
// with parameters or programs derive from it and declare them.
#pragma once

#include "fp_environment.h"
#include "plugin.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Four characters as a big-endian number, as VST ids are written.
constexpr std::int32_t fourCC(const char (&c)[5]) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(c[0]) << 24 |
                                     static_cast<std::uint32_t>(c[1]) << 16 |
                                     static_cast<std::uint32_t>(c[2]) << 8 |
                                     static_cast<std::uint32_t>(c[3]));
}

inline constexpr mpc::PluginDescriptor kRecordingDescriptor = [] {
    mpc::PluginDescriptor d;
    d.id = "tests.recording";
    d.name = "Recording Effect";
    d.vendor = "Framework Tests";
    d.description = "Records what the framework asks of it";
    d.version = {1, 2, 3};
    d.vst2.uniqueId = fourCC("tRec");
    return d;
}();

// The same, taking and sending MIDI.
inline constexpr mpc::PluginDescriptor kMidiDescriptor = [] {
    mpc::PluginDescriptor d = kRecordingDescriptor;
    d.id = "tests.midi";
    d.name = "MIDI Effect";
    d.vst2.uniqueId = fourCC("tMid");
    d.receivesMidi = true;
    d.sendsMidi = true;
    return d;
}();

struct Change {
    std::int32_t index;
    float plain;
};

// One process call as the effect saw it.
struct Block {
    std::int32_t numSamples = 0;
    std::int32_t numInputs = 0;
    std::int32_t numOutputs = 0;
    bool inputsNull = false;
    bool outputsNull = false;
    std::vector<mpc::MidiMessage> midi;
    bool midiNull = false;
    double sampleRate = 0.0;
    mpc::TransportInfo transport;
    // What each output held when process began; empty for a null channel.
    std::vector<std::vector<float>> outputsOnEntry;
    bool flushToZero = false;  // the flush-to-zero bit was set during process
};

class RecordingEffect : public mpc::Plugin {
public:
    static constexpr const mpc::PluginDescriptor& kDescriptor = kRecordingDescriptor;

    explicit RecordingEffect(const mpc::PluginDescriptor& descriptor = kRecordingDescriptor)
        : Plugin(descriptor) {}

    void prepare(double sampleRate, std::int32_t maxBlockSize) override {
        log.push_back("prepare " + std::to_string(static_cast<long long>(sampleRate)) + " " +
                      std::to_string(maxBlockSize));
    }
    void reset() override { log.push_back("reset"); }
    void process(mpc::ProcessContext& context) override {
        if (recordBlocks) {
            log.push_back("process " + std::to_string(context.numSamples));
            blocks.push_back(describe(context));
        }
        if (onProcess) onProcess(*this, context);
    }
    void parameterChanged(std::int32_t index, float plain) override { changes.push_back({index, plain}); }
    void saveExtraState(std::vector<std::uint8_t>& out) override {
        out.insert(out.end(), extraState.begin(), extraState.end());
    }
    void loadExtraState(const std::uint8_t* data, std::uint32_t size) override {
        loadedExtra.push_back(std::vector<std::uint8_t>(data, data + size));
    }

    // The effect's own operations, open to tests.
    using Plugin::addParameter;
    using Plugin::addPreset;
    using Plugin::addRemoteControlPage;
    using Plugin::applyNextParameterChange;
    using Plugin::parameterGeneration;
    using Plugin::plainValue;
    using Plugin::sendMidi;

    std::vector<std::string> log;  // "prepare 44100 128", "reset", "process 64"
    std::vector<Change> changes;
    std::vector<Block> blocks;
    // Off for tests that must not allocate while processing.
    bool recordBlocks = true;
    // Runs inside process, after the block was recorded.
    std::function<void(RecordingEffect&, mpc::ProcessContext&)> onProcess;
    // saveExtraState appends these; loadExtraState records what it got.
    std::vector<std::uint8_t> extraState;
    std::vector<std::vector<std::uint8_t>> loadedExtra;

private:
    static Block describe(const mpc::ProcessContext& c) {
        Block b;
        b.numSamples = c.numSamples;
        b.numInputs = c.numInputs;
        b.numOutputs = c.numOutputs;
        b.inputsNull = c.inputs == nullptr;
        b.outputsNull = c.outputs == nullptr;
        b.midiNull = c.midiEvents == nullptr;
        if (c.midiEvents != nullptr) b.midi.assign(c.midiEvents, c.midiEvents + c.numMidiEvents);
        b.sampleRate = c.sampleRate;
        b.transport = c.transport;
        for (std::int32_t i = 0; i < c.numOutputs; ++i) {
            const float* out = c.outputs[i];
            b.outputsOnEntry.push_back(out != nullptr ? std::vector<float>(out, out + c.numSamples)
                                                      : std::vector<float>());
        }
        b.flushToZero = (mpc::ScopedFpEnvironment::read() & mpc::ScopedFpEnvironment::kFlushBit) != 0;
        return b;
    }
};

}  // namespace testsupport
