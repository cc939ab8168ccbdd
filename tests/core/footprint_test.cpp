// The memory an instance costs: the framework's own state is small, and the
// MIDI queues exist only for effects that use MIDI. The figures come from
// the allocator's statistics and the resident set, which sanitizers
// distort; those builds skip these checks.
#include "in_process.h"
#include "quarn_crush.h"
#include "recording_effect.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kInstances = 200;

// An effect that adds nothing to the framework's state.
class Bare final : public mpc::Plugin {
public:
    explicit Bare(const mpc::PluginDescriptor& descriptor = testsupport::kRecordingDescriptor)
        : Plugin(descriptor) {}
    void process(mpc::ProcessContext&) override {}
};

bool sanitized() {
#if defined(CORE_TESTS_SANITIZED)
    return true;
#else
    return false;
#endif
}

// Heap bytes in use per instance beyond the object itself, averaged over
// kInstances constructed in storage that exists beforehand.
template <class E, class... Args>
double heapPerInstance(const Args&... args) {
    std::vector<std::optional<E>> instances(kInstances);
    { E warmUp(args...); }  // one-time allocations are not per instance
    const std::size_t before = mallinfo2().uordblks;
    for (std::optional<E>& slot : instances) slot.emplace(args...);
    const std::size_t after = mallinfo2().uordblks;
    return static_cast<double>(after - before) / static_cast<double>(kInstances);
}

TEST(Footprint, FrameworkStateOfAnEffectWithoutMidiIsUnder4KiB) {
    if (sanitized()) GTEST_SKIP() << "allocator statistics are the sanitizer's";
    const double heap = heapPerInstance<quarn::QUARNCrush>();
    const double state = static_cast<double>(sizeof(Bare)) + heap;
    RecordProperty("sizeof_bare_effect", std::to_string(sizeof(Bare)));
    RecordProperty("sizeof_crusher", std::to_string(sizeof(quarn::QUARNCrush)));
    RecordProperty("crusher_heap_bytes_per_instance", std::to_string(heap));
    EXPECT_LT(state, 4096.0) << "sizeof " << sizeof(Bare) << " + heap " << heap;
}

TEST(Footprint, MidiQueuesExistOnlyForEffectsThatUseMidi) {
    if (sanitized()) GTEST_SKIP() << "allocator statistics are the sanitizer's";
    const double without = heapPerInstance<Bare>(testsupport::kRecordingDescriptor);
    const double with = heapPerInstance<Bare>(testsupport::kMidiDescriptor);
    RecordProperty("bare_heap_bytes_without_midi", std::to_string(without));
    RecordProperty("bare_heap_bytes_with_midi", std::to_string(with));
    EXPECT_GE(with - without, 16384.0) << "without MIDI " << without << ", with MIDI " << with;
}

std::size_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The whole instance as a host holds it, record and binding included. The
// bound is loose on purpose: resident memory moves with the allocator (and
// with a sanitizer's red zones and shadow memory, so those builds skip it).
TEST(Footprint, CrusherThroughTheBindingAddsLittleResidentMemory) {
    if (sanitized()) GTEST_SKIP() << "resident memory includes the sanitizer's";
    constexpr std::size_t kOpened = 1000;
    const mpc::PluginFactory& factory = testsupport::factoryOf<quarn::QUARNCrush>();
    auto close = [](vst::AEffect* effect) { effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f); };

    std::vector<vst::AEffect*> effects;
    effects.reserve(kOpened);
    vst::AEffect* warmUp = mpc::vst2::openInstance(factory, nullptr);
    ASSERT_NE(warmUp, nullptr);
    close(warmUp);

    const std::size_t before = residentBytes();
    ASSERT_NE(before, 0u);
    for (std::size_t i = 0; i < kOpened; ++i) {
        effects.push_back(mpc::vst2::openInstance(factory, nullptr));
        ASSERT_NE(effects.back(), nullptr);
    }
    const std::size_t after = residentBytes();
    for (vst::AEffect* effect : effects) close(effect);

    const double perInstance =
        after > before ? static_cast<double>(after - before) / static_cast<double>(kOpened) : 0.0;
    RecordProperty("crusher_resident_bytes_per_instance", std::to_string(perInstance));
    EXPECT_LT(perInstance, 8192.0);
}

}  // namespace
