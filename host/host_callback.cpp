/*
 * Routes plug-in callbacks to the host object that owns the calling effect. A mutex-guarded map
 * links each registered effect to its target, and a per-thread pointer, set by OpeningScope,
 * serves calls whose effect is null or not registered yet.
 */
#include "host_callback.h"

#include <mutex>
#include <unordered_map>

namespace host {
namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<vst::AEffect*, HostCallTarget*> targets;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Per thread, so an instance being opened on one thread does not receive unknown calls from
// another.
thread_local HostCallTarget* openingTarget = nullptr;

HostCallTarget* findTarget(vst::AEffect* effect) noexcept {
    if (effect != nullptr) {
        Registry& r = registry();
        try {
            std::lock_guard<std::mutex> guard(r.lock);
            auto found = r.targets.find(effect);
            if (found != r.targets.end()) return found->second;
        } catch (...) {
            return nullptr;
        }
    }
    return openingTarget;
}

}  // namespace

vst::VstIntPtr hostCallback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                            vst::VstIntPtr value, void* ptr, float opt) noexcept {
    // findTarget() has released the lock by now, so hostCall may itself register or unregister
    // effects without deadlocking.
    if (HostCallTarget* target = findTarget(effect)) {
        return target->hostCall(effect, opcode, index, value, ptr, opt);
    }
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

bool registerEffect(vst::AEffect* effect, HostCallTarget* target) noexcept {
    if (effect == nullptr || target == nullptr) return false;
    Registry& r = registry();
    try {
        std::lock_guard<std::mutex> guard(r.lock);
        // Registering an effect again replaces its target. Inserting can throw, which becomes
        // false here.
        r.targets[effect] = target;
        return true;
    } catch (...) {
        return false;
    }
}

void unregisterEffect(vst::AEffect* effect) noexcept {
    Registry& r = registry();
    try {
        std::lock_guard<std::mutex> guard(r.lock);
        r.targets.erase(effect);
    } catch (...) {
    }
}

// Keeping the former target lets scopes nest: the inner one's end restores the outer one's.
OpeningScope::OpeningScope(HostCallTarget* target) noexcept : previous(openingTarget) {
    openingTarget = target;
}

OpeningScope::~OpeningScope() { openingTarget = previous; }

}  // namespace host
