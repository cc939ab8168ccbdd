// The host callback handed to every plug-in instance, and the registry that
// routes each call to the host object owning the calling AEffect.
//
// The callback has no user-data argument, so the AEffect pointer is the key.
// While VSTPluginMain runs the record is not known yet: calls made on that
// thread then go to the host object being opened (see OpeningScope).
#pragma once

#include "vst_abi.h"

namespace host {

// What the callback talks to: one per plug-in instance.
class HostCallTarget {
public:
    virtual vst::VstIntPtr hostCall(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                    vst::VstIntPtr value, void* ptr, float opt) noexcept = 0;

protected:
    ~HostCallTarget() = default;
};

// The callback. Calls from unknown instances get version 2400 and 0 otherwise.
vst::VstIntPtr hostCallback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                            vst::VstIntPtr value, void* ptr, float opt) noexcept;

// [main-thread] Link an opened record to its target, or drop the link.
// registerEffect returns false when it could not store the link.
bool registerEffect(vst::AEffect* effect, HostCallTarget* target) noexcept;
void unregisterEffect(vst::AEffect* effect) noexcept;

// Routes the calling thread's unknown-instance calls to `target` while alive.
class OpeningScope {
public:
    explicit OpeningScope(HostCallTarget* target) noexcept;
    ~OpeningScope();
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;

private:
    HostCallTarget* previous;
};

}  // namespace host
