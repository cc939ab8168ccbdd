// Helpers shared by the state chunk and MIDI tests: an instance opened as a
// host opens it, a writer for hand-made chunks, and exact-size byte copies.
#pragma once

#include "plugin.h"
#include "vst_abi.h"
#include "vst_binding.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace statetest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline float floatOf(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// A heap block of exactly `bytes.size()` bytes, so that the address
// sanitizer catches any read past the end.
class ExactCopy {
public:
    explicit ExactCopy(const Bytes& bytes)
        : size_(bytes.size()), data_(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]) {
        if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> data_;
};

// Writes chunks field by field, little-endian, whatever their content.
class ChunkWriter {
public:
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
    ChunkWriter& u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    ChunkWriter& f32(float f) { return u32(bitsOf(f)); }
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
    ChunkWriter& extra(const Bytes& bytes) {
        return u32(static_cast<std::uint32_t>(bytes.size())).raw(bytes);
    }
    const Bytes& bytes() const { return out_; }
    std::size_t size() const { return out_.size(); }

private:
    Bytes out_;
};

template <class Effect>
mpc::Plugin* make() {
    return new Effect();
}

// One instance opened through openInstance and closed through effClose.
class Instance {
public:
    explicit Instance(mpc::PluginFactory factory, vst::audioMasterCallback host = nullptr)
        : effect_(mpc::openInstance(factory, host)) {}
    ~Instance() {
        if (effect_ != nullptr) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vst::AEffect* effect() const { return effect_; }
    template <class Effect>
    Effect& as() const {
        return *static_cast<Effect*>(static_cast<mpc::Plugin*>(effect_->object));
    }
    mpc::Plugin& plugin() const { return as<mpc::Plugin>(); }

    vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f) const {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    void set(vst::VstInt32 index, float value) const { effect_->setParameter(effect_, index, value); }
    float get(vst::VstInt32 index) const { return effect_->getParameter(effect_, index); }

    // effGetChunk, copied out.
    Bytes getChunk() const {
        void* address = nullptr;
        const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &address);
        if (size <= 0 || address == nullptr) return {};
        const auto* first = static_cast<const std::uint8_t*>(address);
        return Bytes(first, first + size);
    }
    // effSetChunk with an exact-size copy of `bytes`.
    vst::VstIntPtr setChunk(const Bytes& bytes) const {
        ExactCopy copy(bytes);
        return dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(copy.size()), copy.data());
    }
    void process(float** inputs, float** outputs, vst::VstInt32 frames) const {
        effect_->processReplacing(effect_, inputs, outputs, frames);
    }

private:
    vst::AEffect* effect_;
};

}  // namespace statetest
