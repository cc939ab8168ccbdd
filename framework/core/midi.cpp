#include "midi.h"

namespace mpc {

void MidiQueues::orderInput(std::int32_t numSamples) noexcept {
    // Insertion sort that moves an entry only past strictly larger offsets:
    // equal offsets keep their arrival order.
    for (std::int32_t i = 1; i < inCount_; ++i) {
        const MidiMessage m = in_[i];
        std::int32_t j = i;
        while (j > 0 && m.offset < in_[j - 1].offset) {
            in_[j] = in_[j - 1];
            --j;
        }
        in_[j] = m;
    }
    for (std::int32_t i = 0; i < inCount_; ++i) {
        if (in_[i].offset < 0) {
            in_[i].offset = 0;
        } else if (in_[i].offset >= numSamples) {
            in_[i].offset = numSamples - 1;
        }
    }
}

}  // namespace mpc
