// The LV2 binding of the core: one LV2 plug-in descriptor per plug-in
// factory. A module's lv2_descriptor (lv2_entry.cpp) hands out the one of
// mpc::pluginFactory(); tests make their own for effects built in process.
#pragma once

#include "plugin_factory.h"

#include <lv2/core/lv2.h>

#include <memory>
#include <string>

namespace mpc {
namespace lv2 {

class Binding {
public:
    // [main-thread] Throws when memory runs out.
    explicit Binding(const PluginFactory& factory);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    // Valid as long as this Binding; instances must end before it does.
    const LV2_Descriptor* descriptor() const noexcept;

    struct Record;

private:
    std::string uri_;
    std::unique_ptr<Record> record_;
};

}  // namespace lv2
}  // namespace mpc
