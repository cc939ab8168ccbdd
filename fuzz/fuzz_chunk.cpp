// Fuzz target: arbitrary bytes as a state chunk for a fresh crusher, opened
// through the VST 2.4 binding as the plug-in module opens it.
//
// Whatever the bytes, the instance must stay sound: effSetChunk answers 0
// (and then nothing changed) or 1, every parameter stays within [0, 1], the
// chunk it writes afterwards has the crusher's 73-byte form and restores
// bit for bit into another instance, and a processing block gives finite
// output for finite input. Any breach aborts.
#include "plugin_factory.h"
#include "state_chunk.h"
#include "vst_abi.h"
#include "vst_binding.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::int32_t kNumParams = 4;
constexpr std::int32_t kFrames = 64;
constexpr vst::VstIntPtr kChunkSize = 73;

vst::VstIntPtr host(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*, float) {
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

void check(bool ok) {
    if (!ok) std::abort();
}

std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

class Instance {
public:
    Instance() : effect_(mpc::vst2::openInstance(mpc::pluginFactory(), &host)) { check(effect_ != nullptr); }
    ~Instance() { dispatch(vst::effClose); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstIntPtr value = 0, void* ptr = nullptr) {
        return effect_->dispatcher(effect_, opcode, 0, value, ptr, 0.0f);
    }
    std::vector<std::uint32_t> values() const {
        std::vector<std::uint32_t> bits;
        for (std::int32_t i = 0; i < kNumParams; ++i) bits.push_back(bitsOf(effect_->getParameter(effect_, i)));
        return bits;
    }
    void process(float** inputs, float** outputs, std::int32_t frames) {
        effect_->processReplacing(effect_, inputs, outputs, frames);
    }

private:
    vst::AEffect* effect_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Instance crush;
    const std::vector<std::uint32_t> defaults = crush.values();

    const vst::VstIntPtr applied =
        crush.dispatch(vst::effSetChunk, static_cast<vst::VstIntPtr>(size), const_cast<std::uint8_t*>(data));
    check(applied == 0 || applied == 1);
    const std::vector<std::uint32_t> restored = crush.values();
    if (applied == 0) check(restored == defaults);
    for (const std::uint32_t bits : restored) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        check(v >= 0.0f && v <= 1.0f);
    }

    void* address = nullptr;
    const vst::VstIntPtr length = crush.dispatch(vst::effGetChunk, 0, &address);
    check(length == kChunkSize && address != nullptr);
    const auto* first = static_cast<const std::uint8_t*>(address);
    std::vector<std::uint8_t> chunk(first, first + length);
    mpc::chunk::Reader reader(chunk.data(), chunk.size());
    check(reader.complete() && reader.version() == mpc::chunk::kVersion && reader.recordCount() == kNumParams);

    Instance copy;
    check(copy.dispatch(vst::effSetChunk, length, chunk.data()) == 1);
    check(copy.values() == restored);

    std::vector<float> left(kFrames), right(kFrames), outLeft(kFrames), outRight(kFrames);
    for (std::int32_t i = 0; i < kFrames; ++i) {
        left[static_cast<std::size_t>(i)] = 0.9f * std::sin(0.2f * static_cast<float>(i));
        right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
    }
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    crush.process(inputs, outputs, kFrames);
    for (std::size_t i = 0; i < outLeft.size(); ++i) check(std::isfinite(outLeft[i]) && std::isfinite(outRight[i]));
    return 0;
}
