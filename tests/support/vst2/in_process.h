// A plug-in built into the test program and opened through the VST 2.4
// binding, exactly as a module's VSTPluginMain opens it, with the recording
// host of host/ on the other side.
#pragma once

#include "plugin_factory.h"
#include "vst_binding.h"
#include "vst_host.h"

#include <stdexcept>

namespace testsupport {

// The instance of E made last through factoryOf<E>(); it lives until its
// record is closed.
template <class E>
E*& lastCreated() {
    static E* effect = nullptr;
    return effect;
}

// A factory for effect class E (descriptor E::kDescriptor) that remembers
// each instance it makes.
template <class E>
const mpc::PluginFactory& factoryOf() {
    static const mpc::PluginFactory factory{E::kDescriptor, []() -> std::unique_ptr<mpc::Plugin> {
                                                auto effect = std::make_unique<E>();
                                                lastCreated<E>() = effect.get();
                                                return effect;
                                            }};
    return factory;
}

// What a module built from E would export as VSTPluginMain.
template <class E>
vst::AEffect* entryOf(vst::audioMasterCallback host) {
    return mpc::vst2::openInstance(factoryOf<E>(), host);
}

// One instance of E, opened through entryOf<E> by the recording host.
template <class E>
class InProcess : public host::LoadedPlugin {
public:
    InProcess() {
        if (!openEntry(&entryOf<E>)) throw std::runtime_error(error());
    }
    // The effect behind the record.
    E& effect() const { return *lastCreated<E>(); }
};

}  // namespace testsupport
