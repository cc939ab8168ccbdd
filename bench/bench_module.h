// A VST 2.4 module opened for timing: loaded with dlopen, given a host that
// answers what a real one answers at no cost of its own, and started
// (sample rate, block size, resume). Any VST 2.4 module will do.
#pragma once

#include "plugin_library.h"
#include "vst_abi.h"

#include <string>

namespace bench {

inline const vst::VstTimeInfo& benchTimeInfo() {
    static const vst::VstTimeInfo info = [] {
        vst::VstTimeInfo t{};
        t.sampleRate = 44100.0;
        t.tempo = 120.0;
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
        t.flags = vst::kVstTempoValid | vst::kVstTimeSigValid;
        return t;
    }();
    return info;
}

inline vst::VstIntPtr benchHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                void*, float) {
    if (opcode == vst::audioMasterVersion) return 2400;
    if (opcode == vst::audioMasterGetTime) return reinterpret_cast<vst::VstIntPtr>(&benchTimeInfo());
    return 0;
}

class BenchModule {
public:
    BenchModule() = default;
    BenchModule(const BenchModule&) = delete;
    BenchModule& operator=(const BenchModule&) = delete;
    ~BenchModule() { close(); }

    // Opens `path` and starts an instance at 44.1 kHz for blocks of up to
    // maxBlock frames; false (with error()) when that fails.
    bool open(const std::string& path, vst::VstInt32 maxBlock) {
        close();
        if (!library_.open(path)) {
            error_ = library_.error();
            return false;
        }
        effect_ = library_.entry()(&benchHost);
        if (effect_ == nullptr || effect_->magic != vst::kEffectMagic || effect_->dispatcher == nullptr ||
            effect_->processReplacing == nullptr) {
            error_ = "no usable instance in '" + path + "'";
            effect_ = nullptr;
            library_.close();
            return false;
        }
        dispatch(vst::effOpen, 0, nullptr, 0.0f);
        dispatch(vst::effSetSampleRate, 0, nullptr, 44100.0f);
        dispatch(vst::effSetBlockSize, maxBlock, nullptr, 0.0f);
        dispatch(vst::effMainsChanged, 1, nullptr, 0.0f);
        return true;
    }
    void close() {
        if (effect_ != nullptr) {
            dispatch(vst::effMainsChanged, 0, nullptr, 0.0f);
            dispatch(vst::effClose, 0, nullptr, 0.0f);
            effect_ = nullptr;
        }
        library_.close();
    }
    vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstIntPtr value, void* ptr, float opt) const {
        return effect_->dispatcher(effect_, opcode, 0, value, ptr, opt);
    }
    void process(float** inputs, float** outputs, vst::VstInt32 frames) const {
        effect_->processReplacing(effect_, inputs, outputs, frames);
    }
    vst::AEffect* effect() const { return effect_; }
    const std::string& error() const { return error_; }

private:
    host::PluginLibrary library_;
    vst::AEffect* effect_ = nullptr;
    std::string error_;
};

}  // namespace bench
