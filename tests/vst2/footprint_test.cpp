// The memory an instance of the crusher costs: its framework state, and the
// whole instance as a host holds it through the VST 2.4 binding.
#include "footprint.h"
#include "in_process.h"
#include "quarn_crush.h"
#include "recording_effect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::Bare;
using testsupport::heapPerInstance;
using testsupport::residentBytes;
using testsupport::sanitized;

TEST(Footprint, FrameworkStateOfAnEffectWithoutMidiIsUnder4KiB) {
    if (sanitized()) GTEST_SKIP() << "allocator statistics are the sanitizer's";
    const double heap = heapPerInstance<quarn::QUARNCrush>();
    const double state = static_cast<double>(sizeof(Bare)) + heap;
    RecordProperty("sizeof_bare_effect", std::to_string(sizeof(Bare)));
    RecordProperty("sizeof_crusher", std::to_string(sizeof(quarn::QUARNCrush)));
    RecordProperty("crusher_heap_bytes_per_instance", std::to_string(heap));
    EXPECT_LT(state, 4096.0) << "sizeof " << sizeof(Bare) << " + heap " << heap;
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
