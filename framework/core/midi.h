// Short MIDI messages and the fixed queues that carry them between a binding
// and the effect. Only effects whose descriptor uses MIDI get the queues.
#pragma once

#include <cstdint>

namespace mpc {

constexpr std::int32_t kMaxMidiEvents = 1024;  // capacity of each MIDI queue

// One short MIDI message.
struct MidiMessage {
    std::int32_t offset = 0;           // frame within the block
    std::uint8_t data[3] = {0, 0, 0};  // status byte first
    std::uint8_t size = 0;             // meaningful bytes in data, 1 to 3
};
static_assert(sizeof(MidiMessage) == 8, "MidiMessage is 8 bytes");

// The number of meaningful bytes of a message with this status byte.
constexpr std::uint8_t midiMessageSize(std::uint8_t status) {
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    if (status == 0xF2) return 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    return 1;
}

// Messages of one block, in order.
struct MidiSpan {
    const MidiMessage* data = nullptr;
    std::int32_t size = 0;

    const MidiMessage* begin() const { return data; }
    const MidiMessage* end() const { return data + size; }
};

// Input and output queue of one instance. No lock: both belong to the
// processing thread (the host delivers MIDI input there, before its block).
class MidiQueues {
public:
    // [audio-thread] Appends an input message; false when the queue is full.
    bool pushInput(const MidiMessage& message) noexcept {
        if (inCount_ >= kMaxMidiEvents) return false;
        in_[inCount_++] = message;
        return true;
    }
    // [audio-thread] Sorts the input stably by offset, then clamps every
    // offset into a block of `numSamples` frames.
    void orderInput(std::int32_t numSamples) noexcept;
    MidiSpan input() const noexcept { return {in_, inCount_}; }
    void clearInput() noexcept { inCount_ = 0; }

    // [audio-thread, inside process] false when full: the message is dropped.
    bool pushOutput(const MidiMessage& message) noexcept {
        if (outCount_ >= kMaxMidiEvents) return false;
        out_[outCount_++] = message;
        return true;
    }
    MidiSpan output() const noexcept { return {out_, outCount_}; }
    void clearOutput() noexcept { outCount_ = 0; }

private:
    MidiMessage in_[kMaxMidiEvents] = {};
    std::int32_t inCount_ = 0;
    MidiMessage out_[kMaxMidiEvents] = {};
    std::int32_t outCount_ = 0;
};

}  // namespace mpc
