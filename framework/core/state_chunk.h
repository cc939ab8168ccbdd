// The state chunk's layout and its one bounded reader, for the core and for
// programs that read chunks (the renderer, the fuzz targets).
//
//   "MPCP", version 2, little-endian, unaligned:
//   header   magic[4] version:u32 recordCount:u32
//   record   idLength:u8 id[idLength] plain:f32 normalized:f32 (version 2 and later)
//   extra    length:u32 bytes[length]
// Readers accept version 1, whose records hold the plain value only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace mpc {
namespace chunk {

constexpr std::uint8_t kMagic[4] = {'M', 'P', 'C', 'P'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 12;

inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void putF32(std::vector<std::uint8_t>& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(out, bits);
}

inline std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline float getF32(const std::uint8_t* p) {
    const std::uint32_t bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One parameter record; `id` points into the chunk.
struct Record {
    std::string_view id;
    float plain = 0.0f;
    bool hasNormalized = false;
    float normalized = 0.0f;
};

// Reads a chunk front to back and never past its end: the header, then each
// record with next(), then the extra bytes.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {
        valid_ = data != nullptr && size >= kHeaderSize && std::memcmp(data, kMagic, 4) == 0;
        if (valid_) {
            version_ = getU32(data + 4);
            recordCount_ = getU32(data + 8);
            pos_ = kHeaderSize;
        }
    }

    // The magic and a whole header are there.
    bool valid() const noexcept { return valid_; }
    std::uint32_t version() const noexcept { return version_; }
    std::uint32_t recordCount() const noexcept { return recordCount_; }

    // The next of the recordCount records; false after the last one, or when
    // the record runs past the end (the chunk is cut short then: failed()).
    bool next(Record& record) noexcept {
        if (!valid_ || failed_ || read_ >= recordCount_) return false;
        const bool withNormalized = version_ >= 2;
        if (pos_ >= size_) return fail();
        const std::size_t idLength = data_[pos_];
        const std::size_t valueBytes = withNormalized ? 8 : 4;
        if (size_ - pos_ - 1 < idLength + valueBytes) return fail();
        record.id = std::string_view(reinterpret_cast<const char*>(data_ + pos_ + 1), idLength);
        pos_ += 1 + idLength;
        record.plain = getF32(data_ + pos_);
        record.hasNormalized = withNormalized;
        record.normalized = withNormalized ? getF32(data_ + pos_ + 4) : 0.0f;
        pos_ += valueBytes;
        ++read_;
        return true;
    }
    bool failed() const noexcept { return failed_; }

    // The header is valid and every record from here on is whole: the chunk
    // is not cut short inside its records.
    bool complete() const noexcept {
        Reader rest = *this;
        Record record;
        while (rest.next(record)) {
        }
        return rest.valid_ && !rest.failed_;
    }

    // After the records: the extra bytes, when their length and all of them
    // are there; empty otherwise.
    std::string_view extra() const noexcept {
        if (!valid_ || failed_ || read_ < recordCount_ || size_ - pos_ < 4) return {};
        const std::uint32_t length = getU32(data_ + pos_);
        if (size_ - pos_ - 4 < length) return {};
        return std::string_view(reinterpret_cast<const char*>(data_ + pos_ + 4), length);
    }

private:
    bool fail() noexcept {
        failed_ = true;
        return false;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool valid_ = false;
    bool failed_ = false;
    std::uint32_t version_ = 0;
    std::uint32_t recordCount_ = 0;
    std::uint32_t read_ = 0;
};

}  // namespace chunk
}  // namespace mpc
