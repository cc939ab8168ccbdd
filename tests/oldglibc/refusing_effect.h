// An effect whose construction fails with an exception thrown and caught
// inside its module, for checking that the module's unwinder works where it
// is loaded (the throwing effect of the other checks: tests/support).
#pragma once

#include "descriptor.h"
#include "plugin.h"

namespace oldglibc {

inline constexpr mpc::PluginDescriptor kRefusingDescriptor = [] {
    mpc::PluginDescriptor d;
    d.id = "tests.refusing";
    d.name = "Refusing Effect";
    d.vendor = "Framework Tests";
    d.version = {1, 0, 0};
    d.vst2.uniqueId = 0x74526566;  // "tRef"
    return d;
}();

// Declares one id twice: the framework throws DeclarationError from the
// constructor, so no instance can ever be made.
class RefusingEffect : public mpc::Plugin {
public:
    RefusingEffect() : Plugin(kRefusingDescriptor) {
        mpc::ParamInfo p;
        p.id = "twice";
        p.name = "Twice";
        addParameter(p);
        addParameter(p);
    }

    void process(mpc::ProcessContext&) override {}
};

}  // namespace oldglibc
