// A VST 2.4 module reduced to its entry points, for the host's lookup of
// them. Built twice: with ENTRY_MAIN_ONLY it exports only the older name of
// the entry point, main; without, both names, each giving an instance with
// its own unique id.
#include "vst_abi.h"

#include <new>

namespace {

vst::VstIntPtr dispatch(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                        void*, float) {
    if (opcode == vst::effClose) delete effect;
    return 0;
}

vst::AEffect* create(vst::audioMasterCallback host, vst::VstInt32 uniqueId) {
    if (host == nullptr) return nullptr;
    auto* effect = new (std::nothrow) vst::AEffect{};
    if (effect == nullptr) return nullptr;
    effect->magic = vst::kEffectMagic;
    effect->dispatcher = &dispatch;
    effect->numInputs = 2;
    effect->numOutputs = 2;
    effect->uniqueID = uniqueId;
    return effect;
}

}  // namespace

// A function called main with these parameters is no program's main: the
// symbol name is given with an asm label.
extern "C" __attribute__((visibility("default"))) vst::AEffect* olderEntry(vst::audioMasterCallback host)
    __asm__("main");
extern "C" vst::AEffect* olderEntry(vst::audioMasterCallback host) { return create(host, 0x4D41494E); }  // 'MAIN'

#if !defined(ENTRY_MAIN_ONLY)
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::audioMasterCallback host) {
    return create(host, 0x56535450);  // 'VSTP'
}
#endif
