// The state chunk through the core: save and restore, the agreement rule
// between stored plain and normalized values, the reset a restore requests,
// and every way a chunk is refused (the crusher's own chunk: tests/chunks).
#include "bits.h"
#include "expect.h"
#include "recording_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::bitsOf;
using testsupport::Change;
using testsupport::RecordingEffect;
using Bytes = std::vector<std::uint8_t>;

// Used both as a plain and as a normalized value. NaN compares unequal even to itself, and every
// ordered comparison with it is false, so range checks have to be written with that in mind.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// A heap block of exactly `bytes.size()` bytes (at least one), so that the
// address sanitizer catches any read past the end.
class ExactCopy {
public:
    explicit ExactCopy(const Bytes& bytes)
        : size_(bytes.size()), data_(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]) {
        // The copy is skipped when empty because data() of an empty vector may be null, which
        // memcpy must not be given.
        if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    // Never null, even for an empty chunk, so "no bytes" and "null data" stay two different cases.
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> data_;
};

// The copy is freed on return, so a plugin may not keep a pointer into the chunk; whatever it
// needs later has to be copied during loadState.
bool load(mpc::Plugin& plugin, const Bytes& bytes) {
    const ExactCopy copy(bytes);
    return plugin.loadState(copy.data(), copy.size());
}

// Writes chunks field by field, little-endian, whatever their content.
class ChunkWriter {
public:
    // Appends without a length in front, which lets a test write a malformed tail.
    ChunkWriter& raw(const Bytes& bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ChunkWriter& text(const std::string& s) {
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    ChunkWriter& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    // The lowest byte goes first: 300 is 0x12C and becomes 2C 01 00 00.
    ChunkWriter& u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    // Goes through the bit pattern, so a NaN or any other value reaches the chunk unchanged.
    ChunkWriter& f32(float f) { return u32(bitsOf(f)); }
    // Twelve bytes: the magic, the version and the record count. The count is not checked against
    // the records that follow, so a test can announce more than it writes.
    ChunkWriter& header(std::uint32_t version, std::uint32_t records) {
        return text("MPCP").u32(version).u32(records);
    }
    // A version 2 record.
    ChunkWriter& record(const std::string& id, float plain, float normalized) {
        return u8(static_cast<std::uint8_t>(id.size())).text(id).f32(plain).f32(normalized);
    }
    // A version 1 record: no normalized value.
    ChunkWriter& record1(const std::string& id, float plain) {
        return u8(static_cast<std::uint8_t>(id.size())).text(id).f32(plain);
    }
    // Writes the length, then the bytes. An empty argument still writes four zero bytes.
    ChunkWriter& extra(const Bytes& bytes) { return u32(static_cast<std::uint32_t>(bytes.size())).raw(bytes); }
    // A reference into the writer, valid only while the writer lives and nothing more is appended.
    const Bytes& bytes() const { return out_; }
    std::size_t size() const { return out_.size(); }

private:
    Bytes out_;
};

// Changes as (index, bits of the plain value), compared exactly.
std::vector<std::pair<std::int32_t, std::uint32_t>> exact(const std::vector<Change>& changes) {
    std::vector<std::pair<std::int32_t, std::uint32_t>> out;
    for (const Change& c : changes) out.emplace_back(c.index, bitsOf(c.plain));
    return out;
}

// Bits rather than floats, so that two snapshots are equal only if every value is identical, down
// to the sign of a zero.
std::vector<std::uint32_t> normalizedBits(const mpc::Plugin& plugin) {
    std::vector<std::uint32_t> bits;
    for (std::int32_t i = 0; i < plugin.numParameters(); ++i) bits.push_back(bitsOf(plugin.normalizedValue(i)));
    return bits;
}

// Runs one block and tells whether the effect was reset before it.
bool nextBlockResets(RecordingEffect& fx) {
    // Clearing first keeps an older "reset" entry from counting. The block also uses up the
    // request, so a second call right after a true one gives false; the order of calls in a test
    // matters.
    fx.log.clear();
    fx.processBlock({nullptr, nullptr, 16}, {});
    return std::find(fx.log.begin(), fx.log.end(), "reset") != fx.log.end();
}

// What the crusher lacks: a linear 0..100 Float, a Bool, an id of the
// longest length, and state of its own (RecordingEffect's extra state).
class StateEffect : public RecordingEffect {
public:
    // The order must match the addParameter calls in the constructor, because these are used as
    // parameter indices.
    enum : std::int32_t { kLevel, kSwitch, kMaxId, kCount };
    // 255 is the largest length that fits the one-byte length in front of an id.
    static std::string maxId() { return std::string(255, 'm'); }

    StateEffect() {
        mpc::ParamInfo p;
        p.id = "level";
        p.maxValue = 100.0f;
        // 10 of 0..100 is 0.1 normalized, which the test of NaN plain values expects to find
        // untouched.
        p.defaultValue = 10.0f;
        addParameter(p);
        // A fresh ParamInfo, or the range and default of "level" would carry over to the next
        // parameter.
        p = mpc::ParamInfo{};
        p.id = "switch";
        p.type = mpc::ParamType::Bool;
        addParameter(p);
        p = mpc::ParamInfo{};
        p.id = maxId();
        p.defaultValue = 0.75f;
        addParameter(p);
    }
};

// --- Restoring ---------------------------------------------------------------

TEST(StateChunk, RestoreNotifiesEveryParameterAndRequestsOneReset) {
    StateEffect source;
    // One third is no exact float, and 0.75 below is not an end of the switch. Rebuilding either
    // from its plain value could change it, so equal bits show that the normalized values were
    // restored.
    source.setNormalized(StateEffect::kLevel, 1.0f / 3.0f);
    source.setNormalized(StateEffect::kSwitch, 0.75f);
    source.setNormalized(StateEffect::kMaxId, 0.1f);
    const Bytes chunk = source.saveState();

    StateEffect target;
    // Prepares the target and shows that nothing is pending, so the reset seen after the load can
    // only come from the load.
    EXPECT_FALSE(nextBlockResets(target));
    EXPECT_TRUE(load(target, chunk));

    EXPECT_EQ(normalizedBits(target), normalizedBits(source));
    std::vector<Change> expected;
    for (std::int32_t i = 0; i < StateEffect::kCount; ++i) expected.push_back({i, source.parameterPlainValue(i)});
    EXPECT_EQ(exact(target.changes), exact(expected));
    // The first block serves the request and the second must find none, however many parameters
    // were restored.
    EXPECT_TRUE(nextBlockResets(target));
    EXPECT_FALSE(nextBlockResets(target));
}

// Versions 0 and 1 have plain values only; 2 and every later one add the
// normalized value. Two records, so a misread layout shows in the second.
TEST(StateChunk, VersionDecidesTheRecordLayout) {
    // Zero and the largest number test both ends of the version range; no version is refused for
    // its number.
    for (const std::uint32_t version : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(version);
        StateEffect fx;
        ChunkWriter chunk;
        chunk.header(version, 2);
        if (version >= 2) {
            chunk.record("level", 30.0f, 0.3f).record("switch", 1.0f, 1.0f);
        } else {
            chunk.record1("level", 30.0f).record1("switch", 1.0f);
        }
        EXPECT_TRUE(load(fx, chunk.extra({}).bytes()));
        EXPECT_EQ(fx.normalizedValue(StateEffect::kLevel), 0.3f);
        EXPECT_EQ(fx.normalizedValue(StateEffect::kSwitch), 1.0f);
        // The level's plain value is read back rather than written as 30, because 0.3f times 100
        // doesn't come out as exactly 30 in float arithmetic.
        const std::vector<Change> expected = {{StateEffect::kLevel, fx.parameterPlainValue(StateEffect::kLevel)},
                                              {StateEffect::kSwitch, 1.0f}};
        EXPECT_EQ(exact(fx.changes), exact(expected));
    }
}

TEST(StateChunk, Version1IsRestoredFromPlainValues) {
    StateEffect fx;
    ChunkWriter chunk;
    // 62.5 / 100 = 0.625 and 0.125 are exact in binary, so the checks can use equality. The
    // switch's plain 0.75 becomes a full 1.0, as there is no normalized value to keep.
    chunk.header(1, 3).record1("level", 62.5f).record1("switch", 0.75f).record1(StateEffect::maxId(), 0.125f);
    EXPECT_TRUE(load(fx, chunk.extra({}).bytes()));
    EXPECT_EQ(fx.normalizedValue(StateEffect::kLevel), 0.625f);
    EXPECT_EQ(fx.normalizedValue(StateEffect::kSwitch), 1.0f);
    EXPECT_EQ(fx.normalizedValue(StateEffect::kMaxId), 0.125f);
    EXPECT_TRUE(nextBlockResets(fx));
}

// `normalized` and `plain` are what the chunk stores; `expected` is the normalized value after
// loading.
struct AgreementCase {
    const char* name;
    std::int32_t index;
    float normalized;
    float plain;
    float expected;
};

// GoogleTest finds this by argument type and prints the case's name in messages instead of its raw
// bytes.
void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

class Agreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(Agreement, ChoosesTheStoredOrThePlainValue) {
    const AgreementCase& c = GetParam();
    StateEffect fx;
    const mpc::ParamInfo& info = fx.parameterInfo(c.index);
    ChunkWriter chunk;
    // record() takes the plain value first, while the cases list the normalized one first;
    // swapping them would still compile.
    chunk.header(2, 1).record(info.id, c.plain, c.normalized).extra({});

    EXPECT_TRUE(load(fx, chunk.bytes()));
    EXPECT_EQ(bitsOf(fx.normalizedValue(c.index)), bitsOf(c.expected)) << fx.normalizedValue(c.index);
    // The notified plain value follows from the normalized value that was chosen, not from the
    // stored plain one: with 0.5 kept against 50.003, the effect hears 50.
    const std::vector<Change> expected = {{c.index, info.toPlain(c.expected)}};
    EXPECT_EQ(exact(fx.changes), exact(expected));
}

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

// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(StateChunk, Agreement, ::testing::ValuesIn(kAgreementCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StateChunk, RecordsOfUnknownIdsAreSkipped) {
    StateEffect fx;
    ChunkWriter chunk;
    // The unknown ids are a prefix, an extension, another case and an empty string, so only a
    // full, case-sensitive match counts. They stand before the known ones: a record skipped by the
    // wrong length would spoil those.
    chunk.header(2, 7)
        .record("nope", 50.0f, 0.5f)
        .record("lev", 50.0f, 0.5f)
        .record("levelx", 50.0f, 0.5f)
        .record("LEVEL", 50.0f, 0.5f)
        .record("", 50.0f, 0.5f)
        .record("level", 40.0f, 0.4f)
        .record("switch", 1.0f, 1.0f)
        .extra({});
    EXPECT_TRUE(load(fx, chunk.bytes()));
    EXPECT_EQ(fx.normalizedValue(StateEffect::kLevel), 0.4f);
    EXPECT_EQ(fx.normalizedValue(StateEffect::kSwitch), 1.0f);
    EXPECT_EQ(exact(fx.changes), exact({{StateEffect::kLevel, 40.0f}, {StateEffect::kSwitch, 1.0f}}));
}

TEST(StateChunk, DuplicateIdsAreAppliedInOrderSoTheLaterWins) {
    StateEffect fx;
    ChunkWriter chunk;
    chunk.header(2, 2).record("level", 20.0f, 0.2f).record("level", 70.0f, 0.7f).extra({});
    EXPECT_TRUE(load(fx, chunk.bytes()));
    EXPECT_EQ(fx.normalizedValue(StateEffect::kLevel), 0.7f);
    // Both records are applied and notified; the earlier one is not dropped in favour of the
    // later.
    EXPECT_EQ(exact(fx.changes), exact({{StateEffect::kLevel, 20.0f}, {StateEffect::kLevel, 70.0f}}));
}

TEST(StateChunk, IdOf255BytesIsWrittenWholeAndRestored) {
    StateEffect source;
    source.setNormalized(StateEffect::kLevel, 0.6f);
    source.setNormalized(StateEffect::kSwitch, 1.0f);
    source.setNormalized(StateEffect::kMaxId, 0.1f);
    const Bytes chunk = source.saveState();

    // Offset of the third record: 12 for the header, 14 for "level" and 15 for "switch", 41 in
    // all. Each record is a length byte, the id and two four-byte floats.
    const std::size_t maxRecord = 12 + (1 + 5 + 8) + (1 + 6 + 8);
    // 41 + 264 + 4 = 309, the last four being the length of the empty extra state. It is an
    // assertion because the lines below index into the chunk.
    ASSERT_EQ(chunk.size(), maxRecord + (1 + 255 + 8) + 4);
    EXPECT_EQ(chunk[maxRecord], 255);
    EXPECT_EQ(std::string(chunk.begin() + maxRecord + 1, chunk.begin() + maxRecord + 256), StateEffect::maxId());

    StateEffect fresh;
    EXPECT_TRUE(load(fresh, chunk));
    EXPECT_EQ(normalizedBits(fresh), normalizedBits(source));
}

TEST(StateChunk, RecordWithANanPlainValueIsSkipped) {
    for (const std::uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        StateEffect fx;
        ChunkWriter chunk;
        chunk.header(version, 2);
        if (version == 2) {
            chunk.record("level", kNan, 0.5f).record("switch", 1.0f, 1.0f);
        } else {
            chunk.record1("level", kNan).record1("switch", 1.0f);
        }
        EXPECT_TRUE(load(fx, chunk.extra({}).bytes()));
        // Still the default. In version 2 the record carries a valid normalized 0.5, but that
        // doesn't rescue it.
        EXPECT_EQ(fx.normalizedValue(StateEffect::kLevel), 0.1f);
        EXPECT_EQ(fx.normalizedValue(StateEffect::kSwitch), 1.0f);
        EXPECT_EQ(exact(fx.changes), exact({{StateEffect::kSwitch, 1.0f}}));
        // A skipped record doesn't make the load fail, so the reset is still requested.
        EXPECT_TRUE(nextBlockResets(fx));
    }
}

// --- Refused and cut short ----------------------------------------------------------

Bytes fullChunk() {
    // Every part would leave a trace if applied: three known parameters change and extra state is
    // delivered. "nope" adds a record to be skipped in between.
    ChunkWriter chunk;
    chunk.header(2, 4)
        .record("level", 40.0f, 0.4f)
        .record("switch", 1.0f, 1.0f)
        .record("nope", 1.0f, 1.0f)
        .record(StateEffect::maxId(), 0.5f, 0.5f)
        .extra({1, 2, 3});
    return chunk.bytes();
}

// A refused chunk changes no value, notifies nothing, delivers no extra
// state, and neither requests a reset nor cancels one already requested.
TEST(StateChunk, RefusedChunksChangeNothing) {
    const Bytes good = fullChunk();
    Bytes otherMagic = good;
    // Only the last of the four magic bytes differs, so a comparison of fewer bytes would let it
    // through.
    otherMagic[3] = 'Q';
    Bytes lowerCase = good;
    lowerCase[0] = 'm';

    // One byte short of the twelve-byte header.
    const ExactCopy eleven(Bytes(good.begin(), good.begin() + 11));
    const ExactCopy empty(Bytes{});
    const ExactCopy magic(otherMagic);
    const ExactCopy lower(lowerCase);
    // Holds plain pointers into the copies above, which must outlive the loops.
    struct Case {
        const char* name;
        const std::uint8_t* data;
        std::size_t size;
    };
    const Case cases[] = {
        {"eleven bytes", eleven.data(), eleven.size()},
        {"no bytes", empty.data(), 0},
        {"other magic", magic.data(), magic.size()},
        {"lower-case magic", lower.data(), lower.size()},
        {"null data", nullptr, good.size()},
    };
    for (const bool pending : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pending ? ", reset pending" : ""));
            StateEffect fx;
            nextBlockResets(fx);  // prepared, nothing pending
            if (pending) {
                // Loading the good chunk is what leaves a reset pending. Its notifications and
                // extra state are cleared below so that only the refused load can add any.
                ASSERT_TRUE(load(fx, good));
            }
            fx.changes.clear();
            fx.loadedExtra.clear();
            const std::vector<std::uint32_t> before = normalizedBits(fx);

            // Called directly, because load() always passes a non-null pointer and could not make
            // the null case.
            EXPECT_FALSE(fx.loadState(c.data, c.size));

            EXPECT_EQ(normalizedBits(fx), before);
            EXPECT_TRUE(fx.changes.empty());
            EXPECT_TRUE(fx.loadedExtra.empty());
            EXPECT_EQ(nextBlockResets(fx), pending);
        }
    }
}

TEST(StateChunk, MoreRecordsAnnouncedThanPresentIsRefusedWhole) {
    StateEffect fx;
    ChunkWriter chunk;
    // Five announced, four present, and the chunk ends exactly after a whole record. The first
    // records are valid, so all of them have to be checked before any is applied.
    chunk.header(2, 5)
        .record("level", 40.0f, 0.4f)
        .record("switch", 1.0f, 1.0f)
        .record("nope", 0.5f, 0.5f)
        .record(StateEffect::maxId(), 0.5f, 0.5f);
    const std::vector<std::uint32_t> before = normalizedBits(fx);
    EXPECT_FALSE(load(fx, chunk.bytes()));
    EXPECT_EQ(normalizedBits(fx), before);
    EXPECT_TRUE(fx.changes.empty());
    EXPECT_FALSE(nextBlockResets(fx));
}

// Every length that ends inside the records (inside an id length, an id, a
// plain or a normalized value, or between records) refuses the whole chunk;
// every length from the end of the records on is applied.
TEST(StateChunk, CutInsideTheRecordsIsRefusedWhole) {
    for (const std::uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        ChunkWriter chunk;
        chunk.header(version, 2);
        if (version == 2) {
            chunk.record("level", 40.0f, 0.4f).record(StateEffect::maxId(), 0.5f, 0.5f);
        } else {
            chunk.record1("level", 40.0f).record1(StateEffect::maxId(), 0.5f);
        }
        // Taken before the extra state is appended: 12 + 14 + 264 = 290 for version 2, and 12 + 10
        // + 260 = 282 for version 1.
        const std::size_t recordsEnd = chunk.size();
        const Bytes whole = chunk.extra({7, 8}).bytes();

        // Starts with a bare header and stops one byte short of the whole chunk, so the extra
        // state is cut in every round, even where the records are complete.
        for (std::size_t size = 12; size < whole.size(); ++size) {
            SCOPED_TRACE(size);
            StateEffect fx;
            const std::vector<std::uint32_t> before = normalizedBits(fx);
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            // At exactly `recordsEnd` not even the length of the extra state is there, and the
            // chunk still counts as good.
            const bool applied = size >= recordsEnd;

            EXPECT_EQ(load(fx, cut), applied);

            if (applied) {
                EXPECT_EQ(fx.changes.size(), 2u);
            } else {
                EXPECT_EQ(normalizedBits(fx), before);
                EXPECT_TRUE(fx.changes.empty());
            }
            EXPECT_TRUE(fx.loadedExtra.empty());  // the block is incomplete until the last byte
            EXPECT_EQ(nextBlockResets(fx), applied);
        }
    }
}

// --- Extra state ---------------------------------------------------------------

struct ExtraCase {
    const char* name;
    Bytes tail;  // what follows a header with no records
    // Whether the effect is handed the bytes at all; loading succeeds either way.
    bool delivered;
    Bytes expected;
};

void PrintTo(const ExtraCase& c, std::ostream* os) { *os << c.name; }

class ExtraBlock : public ::testing::TestWithParam<ExtraCase> {};

TEST_P(ExtraBlock, IsDeliveredOnlyWhenComplete) {
    const ExtraCase& c = GetParam();
    StateEffect fx;
    ChunkWriter chunk;
    // raw() and not extra(), since the tail's length may disagree with the bytes behind it.
    chunk.header(2, 0).raw(c.tail);

    EXPECT_TRUE(load(fx, chunk.bytes()));
    if (c.delivered) {
        ASSERT_EQ(fx.loadedExtra.size(), 1u);
        EXPECT_EQ(fx.loadedExtra[0], c.expected);
    } else {
        EXPECT_TRUE(fx.loadedExtra.empty());
    }
    EXPECT_TRUE(fx.changes.empty());
    // Restoring no parameter and no extra state still counts as a restore and requests a reset.
    EXPECT_TRUE(nextBlockResets(fx));
}

// The huge length is the largest 32-bit number, so adding it to an offset in 32 bits would wrap;
// it has to be compared with the bytes left. A zero length delivers nothing, not an empty block,
// even with bytes behind it.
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

TEST(StateChunk, ExtraStateRoundTrip) {
    StateEffect source;
    // 300 bytes need more than the lowest byte of the length. Multiplying by 7 runs through all
    // 256 byte values, so shifted or lost bytes show.
    for (int i = 0; i < 300; ++i) source.extraState.push_back(static_cast<std::uint8_t>(i * 7));
    source.setNormalized(StateEffect::kLevel, 0.3f);
    const Bytes chunk = source.saveState();
    // Guards the subtraction below: 4 bytes of length plus 300 of content, found from the end
    // because the extra state closes the chunk.
    ASSERT_GE(chunk.size(), 304u);
    const auto extraAt = static_cast<std::ptrdiff_t>(chunk.size() - 304);
    EXPECT_EQ(Bytes(chunk.begin() + extraAt, chunk.begin() + extraAt + 4), (Bytes{0x2C, 0x01, 0, 0}));  // 300

    StateEffect fresh;
    EXPECT_TRUE(load(fresh, chunk));
    // Delivered once and whole, not in pieces.
    ASSERT_EQ(fresh.loadedExtra.size(), 1u);
    EXPECT_EQ(fresh.loadedExtra[0], source.extraState);
    EXPECT_EQ(fresh.normalizedValue(StateEffect::kLevel), 0.3f);
}

}  // namespace
