// The state chunk: "MPCP", version 2, little-endian, unaligned.
//   header   magic[4] version:u32 recordCount:u32
//   record   idLength:u8 id[idLength] plain:f32 normalized:f32 (version 2 and later)
//   extra    length:u32 bytes[length]
#include "fp_bits.h"
#include "plugin.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace mpc {
namespace {

constexpr std::uint8_t kMagic[4] = {'M', 'P', 'C', 'P'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 12;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putF32(std::vector<std::uint8_t>& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(out, bits);
}

std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float getF32(const std::uint8_t* p) {
    const std::uint32_t bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One parameter record as read from a chunk; id points into the chunk.
struct Record {
    const std::uint8_t* id;
    std::size_t idLength;
    float plain;
    bool hasNormalized;
    float normalized;
};

// Reads the record at `pos`; false when it runs past `size`.
bool readRecord(const std::uint8_t* data, std::size_t size, std::size_t& pos, bool withNormalized,
                Record& record) {
    if (pos >= size) return false;
    const std::size_t idLength = data[pos++];
    if (size - pos < idLength + 4) return false;
    record.id = data + pos;
    record.idLength = idLength;
    pos += idLength;
    record.plain = getF32(data + pos);
    pos += 4;
    record.hasNormalized = withNormalized;
    record.normalized = 0.0f;
    if (withNormalized) {
        if (size - pos < 4) return false;
        record.normalized = getF32(data + pos);
        pos += 4;
    }
    return true;
}

}  // namespace

const std::vector<std::uint8_t>& Plugin::saveState() {
    std::vector<std::uint8_t>& out = chunkBuffer_;
    out.clear();
    for (const std::uint8_t byte : kMagic) out.push_back(byte);
    putU32(out, kVersion);
    putU32(out, static_cast<std::uint32_t>(params_.size()));
    for (const Parameter& p : params_) {
        const std::string& id = p.info.id;  // at most 255 bytes, checked when declared
        const float normalized = p.cell->load(std::memory_order_relaxed);
        out.push_back(static_cast<std::uint8_t>(id.size()));
        out.insert(out.end(), id.begin(), id.end());
        putF32(out, p.info.toPlain(normalized));
        putF32(out, normalized);
    }
    std::vector<std::uint8_t> extra;
    saveExtraState(extra);
    putU32(out, static_cast<std::uint32_t>(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

bool Plugin::loadState(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kHeaderSize || std::memcmp(data, kMagic, 4) != 0) return false;
    const std::uint32_t version = getU32(data + 4);
    const std::uint32_t recordCount = getU32(data + 8);
    const bool withNormalized = version >= 2;

    // A chunk cut short inside its records is refused whole: check them all first.
    std::size_t pos = kHeaderSize;
    Record record{};
    for (std::uint32_t r = 0; r < recordCount; ++r) {
        if (!readRecord(data, size, pos, withNormalized, record)) return false;
    }
    const std::size_t recordsEnd = pos;

    pos = kHeaderSize;
    for (std::uint32_t r = 0; r < recordCount; ++r) {
        readRecord(data, size, pos, withNormalized, record);
        const std::int32_t index = findParameter(
            std::string_view(reinterpret_cast<const char*>(record.id), record.idLength));
        if (index < 0) continue;
        const ParamInfo& info = parameterInfo(index);
        const float p = record.plain;
        const float n = record.normalized;
        float value;
        if (record.hasNormalized && !isNaN(n) && !isNaN(p) && n >= 0.0f && n <= 1.0f &&
            std::fabs(info.toPlain(n) - p) <= (std::fabs(p) + 1.0f) * 0.0001f) {
            value = n;
        } else {
            if (isNaN(p)) continue;  // no usable value in this record
            value = info.toNormalized(p);
        }
        setNormalized(index, value);
    }

    pos = recordsEnd;
    if (size - pos >= 4) {
        const std::uint32_t extraLength = getU32(data + pos);
        pos += 4;
        if (extraLength != 0 && size - pos >= extraLength) loadExtraState(data + pos, extraLength);
    }
    resetPending_.store(true, std::memory_order_release);
    return true;
}

}  // namespace mpc
