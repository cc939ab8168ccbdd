// The state chunk: its bytes, save and restore, the agreement rule between
// stored plain and normalized values, and every way a chunk is refused.
#include "quarn_crush.h"
#include "state_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using statetest::bitsOf;
using statetest::Bytes;
using statetest::ChunkWriter;
using statetest::ExactCopy;
using statetest::Instance;
using statetest::make;

const float kNan = std::numeric_limits<float>::quiet_NaN();

struct Change {
    std::int32_t index;
    float plain;
    // Compares bits, so 0.0 and -0.0 count as different and a NaN equals the same NaN. Plain float
    // comparison would do the opposite in both cases.
    bool operator==(const Change& o) const { return index == o.index && bitsOf(plain) == bitsOf(o.plain); }
};

// Lets GoogleTest print a Change readably when a comparison of change lists fails.
std::ostream& operator<<(std::ostream& os, const Change& c) {
    return os << "{" << c.index << ", " << c.plain << "}";
}

class RecordingCrush : public quarn::QUARNCrush {
public:
    void parameterChanged(std::int32_t index, float plain) override {
        changes.push_back({index, plain});
        // Passes the change on after recording it, so the crusher still reacts as it would without
        // the recording.
        QUARNCrush::parameterChanged(index, plain);
    }
    std::vector<Change> changes;
};

// What the crusher lacks: a linear 0..100 Float, a Bool, ids of 300 and of
// 255 bytes, and state of its own.
class StateEffect : public mpc::Plugin {
public:
    // The values are parameter indices, so their order must match the order of the addParameter
    // calls in the constructor.
    enum : std::int32_t { kLevel, kSwitch, kLongId, kMaxId, kCount };
    static std::string longId() { return std::string(300, 'c'); }
    // 255 is the largest length that fits the one-byte length in front of an id, so this id is
    // just short enough to be stored whole.
    static std::string maxId() { return std::string(255, 'm'); }

    StateEffect() {
        mpc::ParamInfo p;
        p.id = "level";
        p.maxValue = 100.0f;
        p.defaultValue = 10.0f;
        addParameter(p);
        // Starts from a fresh ParamInfo so the range of "level" does not carry over to the switch.
        // The last two parameters share one object on purpose, since they differ only in id and
        // default.
        p = mpc::ParamInfo{};
        p.id = "switch";
        p.type = mpc::ParamType::Bool;
        addParameter(p);
        p = mpc::ParamInfo{};
        p.id = longId();
        p.defaultValue = 0.25f;
        addParameter(p);
        p.id = maxId();
        p.defaultValue = 0.75f;
        addParameter(p);
    }

    void process(mpc::ProcessContext&) override {}
    // Records the plain value, not the normalized one. The order of entries is the order in which
    // values were applied.
    void parameterChanged(std::int32_t index, float plain) override { changes.push_back({index, plain}); }
    void saveExtraState(std::vector<std::uint8_t>& out) override {
        out.insert(out.end(), extraOut.begin(), extraOut.end());
    }
    void loadExtraState(const std::uint8_t* data, std::uint32_t size) override {
        // Copies the bytes, so the record outlives the chunk they came from. One entry per call
        // also makes a call with an empty block visible.
        extraLoads.emplace_back(data, data + size);
    }

    std::vector<Change> changes;
    Bytes extraOut;
    std::vector<Bytes> extraLoads;
};

// Bit patterns instead of floats, so "unchanged" and "restored" mean exactly that, with no
// rounding allowed.
std::vector<std::uint32_t> normalizedBits(const mpc::Plugin& plugin) {
    std::vector<std::uint32_t> bits;
    for (std::int32_t i = 0; i < plugin.numParameters(); ++i) bits.push_back(bitsOf(plugin.normalizedValue(i)));
    return bits;
}

class StateChunk : public ::testing::Test {
protected:
    StateEffect& fx() const { return instance.as<StateEffect>(); }

    // Expect that nothing at all happened since `before` was taken.
    void expectUntouched(const std::vector<std::uint32_t>& before, bool pendingBefore) const {
        EXPECT_EQ(normalizedBits(fx()), before);
        // Holds only if nothing was recorded before the chunk was tried, so tests using this
        // helper must not change parameters on the same effect first.
        EXPECT_TRUE(fx().changes.empty());
        EXPECT_TRUE(fx().extraLoads.empty());
        // A refused chunk must neither raise a pending reset nor clear one that was already
        // waiting.
        EXPECT_EQ(fx().resetPending.load(), pendingBefore);
    }

    Instance instance{make<StateEffect>};
};

// --- The crusher's chunk ----------------------------------------------------------

TEST(CrushChunk, DefaultChunkIsTheDocumentedLayout) {
    Instance crush(make<quarn::QUARNCrush>);
    // Numbers are little-endian. A record is a length byte, the id without a terminator, the plain
    // value and the normalized value, so "bits" takes 1 + 4 + 4 + 4 = 13 bytes. In all 12 + 13 +
    // 19 + 13 + 12 + 4 = 73.
    const Bytes expected = {
        'M', 'P', 'C', 'P', 2, 0, 0, 0, 4, 0, 0, 0,                          // header
        4, 'b', 'i', 't', 's',                                               // 13-byte record
        0x00, 0x00, 0x00, 0x41,                                              //   8.0
        0xEF, 0xEE, 0xEE, 0x3E,                                              //   7/15
        10, 'd', 'o', 'w', 'n', 's', 'a', 'm', 'p', 'l', 'e',                // 19-byte record
        0x00, 0x00, 0x00, 0x40,                                              //   2.0
        0x21, 0x08, 0x82, 0x3C,                                              //   1/63
        4, 't', 'o', 'n', 'e',                                               // 13-byte record
        0x00, 0x00, 0xA0, 0x42,                                              //   80.0
        0xCD, 0xCC, 0x4C, 0x3F,                                              //   0.8
        3, 'm', 'i', 'x',                                                    // 12-byte record
        0x00, 0x00, 0xC8, 0x42,                                              //   100.0
        0x00, 0x00, 0x80, 0x3F,                                              //   1.0
        0, 0, 0, 0,                                                          // no extra state
    };
    ASSERT_EQ(expected.size(), 73u);
    EXPECT_EQ(crush.getChunk(), expected);
}

TEST(CrushChunk, RestoreIntoAFreshInstanceIsBitExact) {
    Instance source(make<quarn::QUARNCrush>);
    // The program comes first so it cannot overwrite the values set after it. Those then arrive by
    // two routes, normalized values and text.
    source.dispatch(vst::effSetProgram, 0, 3);
    source.set(quarn::QUARNCrush::kBits, 0.1f);
    source.set(quarn::QUARNCrush::kDownsample, 1.0f / 3.0f);
    char tone[] = "33.3";
    ASSERT_EQ(source.dispatch(vst::effString2Parameter, quarn::QUARNCrush::kTone, 0, tone), 1);
    source.set(quarn::QUARNCrush::kMix, 0.999999f);
    const Bytes chunk = source.getChunk();
    ASSERT_EQ(chunk.size(), 73u);

    Instance target(make<RecordingCrush>);
    RecordingCrush& crush = target.as<RecordingCrush>();
    // Makes sure that the pending reset found after the restore was caused by the chunk.
    ASSERT_FALSE(crush.resetPending.load());
    EXPECT_EQ(target.setChunk(chunk), 1);

    EXPECT_EQ(normalizedBits(crush), normalizedBits(source.plugin()));
    std::vector<Change> expected;
    // One change per parameter in index order, each with the plain value the source itself
    // reports, compared bit for bit.
    for (std::int32_t i = 0; i < 4; ++i) expected.push_back({i, source.plugin().plainValue(i)});
    EXPECT_EQ(crush.changes, expected);
    EXPECT_TRUE(crush.resetPending.load());
    // Saving the restored state gives the same bytes again, so repeated saving and loading does
    // not make values drift.
    EXPECT_EQ(target.getChunk(), chunk);
}

TEST(CrushChunk, GetChunkWithoutAnAddressSlotAnswersZeroAndKeepsTheBuffer) {
    Instance crush(make<quarn::QUARNCrush>);
    EXPECT_EQ(crush.dispatch(vst::effGetChunk, 0, 0, nullptr), 0);
    EXPECT_TRUE(crush.plugin().chunkBuffer.empty());

    const Bytes first = crush.getChunk();
    const std::uint8_t* address = crush.plugin().chunkBuffer.data();
    // The mix is changed before the call, so a buffer that was rebuilt anyway would differ from
    // `first`. The address check also catches a reallocation that left equal bytes.
    crush.set(quarn::QUARNCrush::kMix, 0.25f);
    EXPECT_EQ(crush.dispatch(vst::effGetChunk, 1, 0, nullptr), 0);
    EXPECT_EQ(crush.plugin().chunkBuffer, first);
    EXPECT_EQ(crush.plugin().chunkBuffer.data(), address);
}

TEST(CrushChunk, AddressStaysValidUntilTheNextGetChunk) {
    Instance crush(make<quarn::QUARNCrush>);
    void* address = nullptr;
    // The return value is the size in bytes, and the address of the effect's own buffer is written
    // into the slot. The caller does not own that memory.
    const vst::VstIntPtr size = crush.dispatch(vst::effGetChunk, 0, 0, &address);
    ASSERT_EQ(size, 73);
    ASSERT_NE(address, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    const Bytes copy(bytes, bytes + size);

    // Everything a host may do between taking the address and copying it.
    Instance other(make<quarn::QUARNCrush>);
    other.set(quarn::QUARNCrush::kBits, 0.9f);
    crush.set(quarn::QUARNCrush::kBits, 0.3f);
    crush.dispatch(vst::effSetProgram, 0, 4);
    // Loading a chunk must not use the buffer that serves saving, or the bytes behind `address`
    // would change here. `other` has a buffer of its own.
    EXPECT_EQ(crush.setChunk(other.getChunk()), 1);
    std::vector<float> left(64, 0.25f), right(64, -0.25f);
    float* channels[] = {left.data(), right.data()};
    // Input and output are the same buffers, so this block is processed in place.
    crush.process(channels, channels, 64);

    EXPECT_EQ(Bytes(bytes, bytes + size), copy);
    // This save may replace the buffer, so `bytes` must not be read from here on. The chunks are
    // equal although only `crush` had a program selected, which fits a layout that has no program
    // number.
    EXPECT_EQ(crush.getChunk(), other.getChunk());
}

// --- Reading -----------------------------------------------------------------

// Versions 0 and 1 have plain values only; 2 and every later one add the
// normalized value. Two records, so a misread layout shows in the second.
TEST_F(StateChunk, VersionDecidesTheRecordLayout) {
    // 0xFFFFFFFF is included because it would be -1 if read as a signed number and would then fall
    // among the old versions.
    for (const std::uint32_t version : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(version);
        Instance fresh(make<StateEffect>);
        ChunkWriter chunk;
        chunk.header(version, 2);
        if (version >= 2) {
            chunk.record("level", 30.0f, 0.3f).record("switch", 1.0f, 1.0f);
        } else {
            chunk.record1("level", 30.0f).record1("switch", 1.0f);
        }
        EXPECT_EQ(fresh.setChunk(chunk.extra({}).bytes()), 1);
        // Both layouts arrive at the same value: version 2 and later store 0.3 directly, and the
        // older ones give 30 / 100.
        EXPECT_EQ(fresh.get(StateEffect::kLevel), 0.3f);
        EXPECT_EQ(fresh.get(StateEffect::kSwitch), 1.0f);
        // The expected plain value is taken from the effect because 0.3f scaled back to the range
        // 0..100 need not be exactly 30.
        const std::vector<Change> expected = {{StateEffect::kLevel, fresh.plugin().plainValue(StateEffect::kLevel)},
                                              {StateEffect::kSwitch, 1.0f}};
        EXPECT_EQ(fresh.as<StateEffect>().changes, expected);
    }
}

TEST_F(StateChunk, Version1IsRestoredFromPlainValues) {
    ChunkWriter chunk;
    // A record per parameter is not required: the parameter with the 300-byte id has none and
    // keeps its default of 0.25. 62.5 on the 0..100 range becomes 0.625, and 0.75 for the Bool
    // becomes a full 1.
    chunk.header(1, 3).record1("level", 62.5f).record1("switch", 0.75f).record1(StateEffect::maxId(), 0.125f);
    EXPECT_EQ(instance.setChunk(chunk.extra({}).bytes()), 1);
    EXPECT_EQ(instance.get(StateEffect::kLevel), 0.625f);
    EXPECT_EQ(instance.get(StateEffect::kSwitch), 1.0f);
    EXPECT_EQ(instance.get(StateEffect::kLongId), 0.25f);
    EXPECT_EQ(instance.get(StateEffect::kMaxId), 0.125f);
    EXPECT_TRUE(fx().resetPending.load());
}

struct AgreementCase {
    const char* name;
    std::int32_t index;
    float normalized;
    float plain;
    // The normalized value the parameter should end up with, whichever of the two stored values it
    // comes from.
    float expected;
};

class Agreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(Agreement, ChoosesTheStoredOrThePlainValue) {
    const AgreementCase& c = GetParam();
    Instance instance(make<StateEffect>);
    const StateEffect& fx = instance.as<StateEffect>();
    const std::string id = fx.params[static_cast<std::size_t>(c.index)].id;
    ChunkWriter chunk;
    chunk.header(2, 1).record(id, c.plain, c.normalized).extra({});

    EXPECT_EQ(instance.setChunk(chunk.bytes()), 1);
    EXPECT_EQ(bitsOf(instance.get(c.index)), bitsOf(c.expected)) << instance.get(c.index);
    // The effect is told the plain value of the result, not the one stored in the chunk. Where
    // 50.003 is stored next to 0.5, it hears the plain value of 0.5.
    const std::vector<Change> expected = {{c.index, fx.params[static_cast<std::size_t>(c.index)].toPlain(c.expected)}};
    EXPECT_EQ(fx.changes, expected);
}

// The stored normalized value is kept while it agrees with the plain one. On the 0..100 range
// 50.003 is 0.50003, close enough to 0.5, while 50.006 is 0.50006 and replaces it. A normalized
// value that is NaN or outside 0..1 gives way to the plain one. For the Bool, 0.75 means on and
// agrees with 1, whereas 0.25 means off and does not.
const AgreementCase kAgreementCases[] = {
    {"FarPlainWins", StateEffect::kLevel, 0.5f, 80.0f, 0.8f},
    {"CloseNormalizedIsKeptExactly", StateEffect::kLevel, 0.5f, 50.003f, 0.5f},
    {"JustBeyondTheToleranceThePlainWins", StateEffect::kLevel, 0.5f, 50.006f, 50.006f / 100.0f},
    {"NormalizedAboveOne", StateEffect::kLevel, 1.5f, 30.0f, 0.3f},
    {"NormalizedBelowZero", StateEffect::kLevel, -1.0f, 30.0f, 0.3f},
    {"NormalizedNan", StateEffect::kLevel, kNan, 30.0f, 0.3f},
    {"UpperEndIncluded", StateEffect::kLevel, 1.0f, 100.0f, 1.0f},
    {"LowerEndIncluded", StateEffect::kLevel, 0.0f, 0.0f, 0.0f},
    {"PlainAboveTheRangeIsLimited", StateEffect::kLevel, 0.2f, 250.0f, 1.0f},
    {"PlainBelowTheRangeIsLimited", StateEffect::kLevel, 0.2f, -40.0f, 0.0f},
    {"BoolCellThatAgreesIsKept", StateEffect::kSwitch, 0.75f, 1.0f, 0.75f},
    {"BoolCellThatDisagreesGivesWay", StateEffect::kSwitch, 0.25f, 1.0f, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(StateChunk, Agreement, ::testing::ValuesIn(kAgreementCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateChunk, RecordsOfUnknownIdsAreSkipped) {
    ChunkWriter chunk;
    // Ids must match in full and in case, so a prefix, a longer id, other capitals and an empty id
    // all miss. The strangers come first: each has to be skipped by its exact length, or the two
    // known records after them would be misread.
    chunk.header(2, 7)
        .record("nope", 50.0f, 0.5f)
        .record("lev", 50.0f, 0.5f)
        .record("levelx", 50.0f, 0.5f)
        .record("LEVEL", 50.0f, 0.5f)
        .record("", 50.0f, 0.5f)
        .record("level", 40.0f, 0.4f)
        .record("switch", 1.0f, 1.0f)
        .extra({});
    EXPECT_EQ(instance.setChunk(chunk.bytes()), 1);
    EXPECT_EQ(instance.get(StateEffect::kLevel), 0.4f);
    EXPECT_EQ(instance.get(StateEffect::kSwitch), 1.0f);
    const std::vector<Change> expected = {{StateEffect::kLevel, 40.0f}, {StateEffect::kSwitch, 1.0f}};
    EXPECT_EQ(fx().changes, expected);
}

TEST_F(StateChunk, DuplicateIdsAreAppliedInOrderSoTheLaterWins) {
    ChunkWriter chunk;
    chunk.header(2, 2).record("level", 20.0f, 0.2f).record("level", 70.0f, 0.7f).extra({});
    EXPECT_EQ(instance.setChunk(chunk.bytes()), 1);
    EXPECT_EQ(instance.get(StateEffect::kLevel), 0.7f);
    // Both records are applied, so the effect is told 20 and then 70. The first one is not dropped
    // in favour of the second.
    const std::vector<Change> expected = {{StateEffect::kLevel, 20.0f}, {StateEffect::kLevel, 70.0f}};
    EXPECT_EQ(fx().changes, expected);
}

TEST_F(StateChunk, IdsLongerThan255BytesAreCutAndNeverRestored) {
    instance.set(StateEffect::kLevel, 0.6f);
    instance.set(StateEffect::kSwitch, 1.0f);
    instance.set(StateEffect::kLongId, 0.9f);
    instance.set(StateEffect::kMaxId, 0.1f);
    const Bytes chunk = instance.getChunk();

    // Header plus the records of "level" (14 bytes) and "switch" (15): 12 + 14 + 15 = 41, where
    // the record of the long id begins.
    const std::size_t longRecord = 12 + (1 + 5 + 8) + (1 + 6 + 8);
    // Both long ids take 1 + 255 + 8 = 264 bytes, so the chunk is 41 + 528 + 4 = 573 bytes long.
    ASSERT_EQ(chunk.size(), longRecord + 2 * (1 + 255 + 8) + 4);
    EXPECT_EQ(chunk[longRecord], 255);
    EXPECT_EQ(std::string(chunk.begin() + longRecord + 1, chunk.begin() + longRecord + 256), std::string(255, 'c'));
    EXPECT_EQ(chunk[longRecord + 264], 255);
    EXPECT_EQ(std::string(chunk.begin() + longRecord + 265, chunk.begin() + longRecord + 520), StateEffect::maxId());

    Instance fresh(make<StateEffect>);
    EXPECT_EQ(fresh.setChunk(chunk), 1);
    EXPECT_EQ(fresh.get(StateEffect::kLevel), 0.6f);
    EXPECT_EQ(fresh.get(StateEffect::kSwitch), 1.0f);
    // The stored id has 255 characters and the parameter's own has 300, so they do not match. The
    // record is skipped as unknown, and the default stays in place of the saved 0.9.
    EXPECT_EQ(fresh.get(StateEffect::kLongId), 0.25f);
    EXPECT_EQ(fresh.get(StateEffect::kMaxId), 0.1f);
    std::vector<std::int32_t> changed;
    for (const Change& c : fresh.as<StateEffect>().changes) changed.push_back(c.index);
    EXPECT_EQ(changed, (std::vector<std::int32_t>{StateEffect::kLevel, StateEffect::kSwitch, StateEffect::kMaxId}));
}

TEST_F(StateChunk, RecordWithANanPlainValueIsSkipped) {
    for (const std::uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        Instance fresh(make<StateEffect>);
        ChunkWriter chunk;
        chunk.header(version, 2);
        if (version == 2) {
            // The normalized 0.5 is usable in itself, but a NaN plain value rules out the whole
            // record. "level" keeps its default, 10 of 100, or 0.1.
            chunk.record("level", kNan, 0.5f).record("switch", 1.0f, 1.0f);
        } else {
            chunk.record1("level", kNan).record1("switch", 1.0f);
        }
        EXPECT_EQ(fresh.setChunk(chunk.extra({}).bytes()), 1);
        EXPECT_EQ(fresh.get(StateEffect::kLevel), 0.1f);
        EXPECT_EQ(fresh.get(StateEffect::kSwitch), 1.0f);
        const std::vector<Change> expected = {{StateEffect::kSwitch, 1.0f}};
        EXPECT_EQ(fresh.as<StateEffect>().changes, expected);
        // Skipping a record does not refuse the chunk: the answer is 1, the record after it is
        // applied and a reset is requested.
        EXPECT_TRUE(fresh.as<StateEffect>().resetPending.load());
    }
}

// --- Refused and cut short ----------------------------------------------------------

Bytes fullChunk() {
    ChunkWriter chunk;
    // A chunk that would be accepted, with an unknown id and extra state in it. The refusal cases
    // are built from it by spoiling one thing at a time.
    chunk.header(2, 4)
        .record("level", 40.0f, 0.4f)
        .record("switch", 1.0f, 1.0f)
        .record("nope", 1.0f, 1.0f)
        .record(StateEffect::maxId(), 0.5f, 0.5f)
        .extra({1, 2, 3});
    return chunk.bytes();
}

TEST_F(StateChunk, RefusedChunksChangeNothing) {
    const Bytes good = fullChunk();
    ExactCopy goodCopy(good);
    Bytes otherMagic = good;
    otherMagic[3] = 'Q';
    Bytes lowerCase = good;
    lowerCase[0] = 'm';

    // Pointer and size are separate, so a case can state a size that does not fit its data.
    struct Case {
        const char* name;
        const std::uint8_t* data;
        vst::VstIntPtr size;
    };
    // One byte short of the 12-byte header, which holds the magic, the version and the record
    // count.
    ExactCopy eleven(Bytes(good.begin(), good.begin() + 11));
    ExactCopy empty(Bytes{});
    ExactCopy magic(otherMagic);
    ExactCopy lower(lowerCase);
    // The sizes below zero come with good data, so the refusal has to come from the size.
    // Converted to an unsigned type unchecked, -1 would pass for a huge length.
    const Case cases[] = {
        {"eleven bytes", eleven.data(), 11},
        {"no bytes", empty.data(), 0},
        {"other magic", magic.data(), static_cast<vst::VstIntPtr>(magic.size())},
        {"lower-case magic", lower.data(), static_cast<vst::VstIntPtr>(lower.size())},
        {"null data", nullptr, static_cast<vst::VstIntPtr>(good.size())},
        {"size -1", goodCopy.data(), -1},
        {"most negative size", goodCopy.data(), std::numeric_limits<vst::VstIntPtr>::min()},
    };
    // Runs with the flag both clear and set: with only the first, a refusal that wrongly cleared a
    // pending reset would go unnoticed.
    for (const bool pending : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pending ? ", reset pending" : ""));
            fx().resetPending.store(pending);
            const std::vector<std::uint32_t> before = normalizedBits(fx());
            // Goes to the dispatcher directly to pass a null pointer or a false size.
            EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, c.size, const_cast<std::uint8_t*>(c.data)), 0);
            expectUntouched(before, pending);
        }
    }
    // The same null pointer given straight to `loadState`, where its size cannot be the reason for
    // the refusal.
    EXPECT_FALSE(fx().loadState(nullptr, good.size()));
}

TEST_F(StateChunk, MoreRecordsAnnouncedThanPresentIsRefusedWhole) {
    ChunkWriter chunk;
    // Announces five records, but four follow. All four are well formed, so a reader that applied
    // records as it went would already have changed "level" before finding the gap. Every record
    // has to be checked before the first is applied.
    chunk.header(2, 5)
        .record("level", 40.0f, 0.4f)
        .record("switch", 1.0f, 1.0f)
        .record("nope", 0.5f, 0.5f)
        .record(StateEffect::maxId(), 0.5f, 0.5f);
    const std::vector<std::uint32_t> before = normalizedBits(fx());
    EXPECT_EQ(instance.setChunk(chunk.bytes()), 0);
    expectUntouched(before, false);
}

// Every length that ends inside the records (inside an id length, an id, a
// plain or a normalized value, or between records) refuses the whole chunk;
// every length from the end of the records on is applied.
TEST_F(StateChunk, CutInsideTheRecordsIsRefusedWhole) {
    for (const std::uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        ChunkWriter chunk;
        chunk.header(version, 2);
        if (version == 2) {
            chunk.record("level", 40.0f, 0.4f).record(StateEffect::maxId(), 0.5f, 0.5f);
        } else {
            chunk.record1("level", 40.0f).record1(StateEffect::maxId(), 0.5f);
        }
        // Taken before the extra block is appended. For version 2 it is 12 + 14 + 264 = 290, and
        // for version 1, with 4 bytes less per record, 282.
        const std::size_t recordsEnd = chunk.size();
        const Bytes whole = chunk.extra({7, 8}).bytes();

        // Starts at the bare header, since shorter data is covered by the refusal cases, and stops
        // one byte short of the whole chunk. That is why no cut ever delivers extra state.
        for (std::size_t size = 12; size < whole.size(); ++size) {
            SCOPED_TRACE(size);
            // A new effect for every length, because an accepted cut leaves changes and a pending
            // reset that would spoil the next round.
            Instance fresh(make<StateEffect>);
            const StateEffect& fx = fresh.as<StateEffect>();
            const std::vector<std::uint32_t> before = normalizedBits(fx);
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            if (size < recordsEnd) {
                EXPECT_EQ(fresh.setChunk(cut), 0);
                EXPECT_EQ(normalizedBits(fx), before);
                EXPECT_TRUE(fx.changes.empty());
                EXPECT_TRUE(fx.extraLoads.empty());
                EXPECT_FALSE(fx.resetPending.load());
            } else {
                EXPECT_EQ(fresh.setChunk(cut), 1);
                EXPECT_EQ(fx.changes.size(), 2u);
                EXPECT_TRUE(fx.extraLoads.empty());  // the block is incomplete until the last byte
                EXPECT_TRUE(fx.resetPending.load());
            }
        }
    }
}

// --- Extra state ---------------------------------------------------------------

struct ExtraCase {
    const char* name;
    Bytes tail;  // what follows a header with no records
    bool delivered;
    Bytes expected;
};

class ExtraBlock : public ::testing::TestWithParam<ExtraCase> {};

TEST_P(ExtraBlock, IsDeliveredOnlyWhenComplete) {
    const ExtraCase& c = GetParam();
    Instance instance(make<StateEffect>);
    const StateEffect& fx = instance.as<StateEffect>();
    ChunkWriter chunk;
    // Appended as it is, without a length in front, so `tail` must bring its own four length bytes
    // and can also get them wrong.
    chunk.header(2, 0).raw(c.tail);

    // A damaged extra block does not refuse the chunk. The answer is 1 and a reset is requested in
    // each case, even though there are no records to apply.
    EXPECT_EQ(instance.setChunk(chunk.bytes()), 1);
    if (c.delivered) {
        ASSERT_EQ(fx.extraLoads.size(), 1u);
        EXPECT_EQ(fx.extraLoads[0], c.expected);
    } else {
        EXPECT_TRUE(fx.extraLoads.empty());
    }
    EXPECT_TRUE(fx.changes.empty());
    EXPECT_TRUE(fx.resetPending.load());
}

// Ten announced bytes with nine present deliver nothing, not a shortened block. A length of
// 0xFFFFFFFF must not wrap when added to a position, or it would seem to fit. A length of zero
// means no call at all, not a call with an empty block.
const ExtraCase kExtraCases[] = {
    {"ThreeBytes", {3, 0, 0, 0, 0xA1, 0xB2, 0xC3}, true, {0xA1, 0xB2, 0xC3}},
    {"SurplusAfterTheBlockIsIgnored", {3, 0, 0, 0, 0xA1, 0xB2, 0xC3, 9, 9}, true, {0xA1, 0xB2, 0xC3}},
    {"TenAnnouncedNinePresent", {10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, {}},
    {"HugeLength", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, false, {}},
    {"ZeroLength", {0, 0, 0, 0, 7, 7}, false, {}},
    {"NoLength", {}, false, {}},
    {"PartOfALength", {3, 0, 0}, false, {}},
};

INSTANTIATE_TEST_SUITE_P(StateChunk, ExtraBlock, ::testing::ValuesIn(kExtraCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateChunk, ExtraStateRoundTrip) {
    // Multiples of 7 cut to a byte run through all 256 values within these 300. The count is above
    // 255, so the stored length needs more than its lowest byte.
    for (int i = 0; i < 300; ++i) fx().extraOut.push_back(static_cast<std::uint8_t>(i * 7));
    instance.set(StateEffect::kLevel, 0.3f);
    const Bytes chunk = instance.getChunk();
    // Guards the subtraction below, which would wrap around to a huge position if the chunk were
    // shorter than 304 bytes.
    ASSERT_GE(chunk.size(), 304u);
    // The block is the last thing in the chunk: 4 length bytes and 300 bytes of data. 300 is 1 *
    // 256 + 44, stored lowest byte first as 0x2C, 0x01.
    const std::size_t extraAt = chunk.size() - 304;
    EXPECT_EQ(Bytes(chunk.begin() + static_cast<std::ptrdiff_t>(extraAt),
                    chunk.begin() + static_cast<std::ptrdiff_t>(extraAt) + 4),
              (Bytes{0x2C, 0x01, 0, 0}));  // 300

    Instance fresh(make<StateEffect>);
    EXPECT_EQ(fresh.setChunk(chunk), 1);
    ASSERT_EQ(fresh.as<StateEffect>().extraLoads.size(), 1u);
    EXPECT_EQ(fresh.as<StateEffect>().extraLoads[0], fx().extraOut);
    EXPECT_EQ(fresh.get(StateEffect::kLevel), 0.3f);
}

}  // namespace
