// The memory of the framework's own state: the MIDI queues exist only for
// effects that use MIDI (the crusher's figures: tests/vst2).
#include "footprint.h"
#include "recording_effect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::Bare;
using testsupport::heapPerInstance;
using testsupport::sanitized;

TEST(Footprint, MidiQueuesExistOnlyForEffectsThatUseMidi) {
    if (sanitized()) GTEST_SKIP() << "allocator statistics are the sanitizer's";
    const double without = heapPerInstance<Bare>(testsupport::kRecordingDescriptor);
    const double with = heapPerInstance<Bare>(testsupport::kMidiDescriptor);
    RecordProperty("bare_heap_bytes_without_midi", std::to_string(without));
    RecordProperty("bare_heap_bytes_with_midi", std::to_string(with));
    EXPECT_GE(with - without, 16384.0) << "without MIDI " << without << ", with MIDI " << with;
}

}  // namespace
