// Values that were stored one by one, read back one by one.
//
// A compiler may merge the loads of neighbouring fields into one wide load.
// A load that spans two earlier, narrower stores is not forwarded from them:
// it waits until both have reached memory, that is until everything before
// them has completed, which serialises one block after the previous one.
// Where a binding stores a record field by field and the cycle reads it back
// (the host's buffer pointers, the context's buffers and channel counts), the
// empty asm below keeps each value in a register of its own and so each load
// narrow. It emits no instruction.
#pragma once

namespace mpc {

template <class T>
inline void loadSeparately(T& value) noexcept {
    __asm__("" : "+r"(value));
}

template <class T, class... More>
inline void loadSeparately(T& value, More&... more) noexcept {
    loadSeparately(value);
    loadSeparately(more...);
}

}  // namespace mpc
