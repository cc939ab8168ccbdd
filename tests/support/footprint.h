// What an instance costs in memory: heap bytes per instance from the
// allocator's statistics, and the resident set. Sanitizers own the
// allocator and distort both; tests skip then (MPC_TESTS_SANITIZED).
#pragma once

#include "recording_effect.h"

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

namespace testsupport {

inline bool sanitized() {
#if defined(MPC_TESTS_SANITIZED)
    return true;
#else
    return false;
#endif
}

constexpr std::size_t kInstances = 200;

// An effect that adds nothing to the framework's state.
class Bare final : public mpc::Plugin {
public:
    explicit Bare(const mpc::PluginDescriptor& descriptor = kRecordingDescriptor)
        : Plugin(descriptor) {}
    void process(mpc::ProcessContext&) override {}
};

// Heap bytes in use per instance beyond the object itself, averaged over
// kInstances constructed in storage that exists beforehand.
template <class E, class... Args>
inline double heapPerInstance(const Args&... args) {
    std::vector<std::optional<E>> instances(kInstances);
    { E warmUp(args...); }  // one-time allocations are not per instance
    const std::size_t before = mallinfo2().uordblks;
    for (std::optional<E>& slot : instances) slot.emplace(args...);
    const std::size_t after = mallinfo2().uordblks;
    return static_cast<double>(after - before) / static_cast<double>(kInstances);
}

inline std::size_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace testsupport
