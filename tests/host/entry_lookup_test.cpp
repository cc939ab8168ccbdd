// How the host finds a module's entry point: VSTPluginMain, else main (the
// name older modules export), else nothing is opened.
#include "plugin_library.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Turns an unset variable into an empty path, since a std::string must not be built from the null
// that getenv returns.
std::string modulePath(const char* variable) {
    const char* path = std::getenv(variable);
    return path != nullptr ? path : "";
}

// The entry modules only test that the callback is not null, so this stands in for a full host:
// 2400 for the version question, 0 for the rest.
vst::VstIntPtr quietHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                         float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

struct Case {
    const char* name;
    const char* variable;       // the module's path
    vst::VstInt32 expectedId;   // of the instance its entry point gives
};

// The id shows which entry point ran: main gives 0x4D41494E and VSTPluginMain gives 0x56535450. A
// lookup that tried main first would pass the first row and fail the second.
const Case kModules[] = {
    {"only main", "ENTRY_MAIN_ONLY", 0x4D41494E},
    {"both names: VSTPluginMain wins", "ENTRY_BOTH", 0x56535450},
};

TEST(EntryLookup, LibraryFindsTheEntryPointUnderEitherName) {
    for (const Case& c : kModules) {
        SCOPED_TRACE(c.name);
        const std::string path = modulePath(c.variable);
        ASSERT_FALSE(path.empty()) << c.variable << " is not set";
        host::PluginLibrary library;
        ASSERT_TRUE(library.open(path)) << library.error();
        EXPECT_TRUE(library.error().empty());
        ASSERT_NE(library.entry(), nullptr);
        vst::AEffect* effect = library.entry()(&quietHost);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->magic, vst::kEffectMagic);
        EXPECT_EQ(effect->uniqueID, c.expectedId);
        // The module's own dispatcher deletes the record on effClose, so this must run while the
        // library is still open.
        effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    }
}

TEST(EntryLookup, HostOpensAModuleThatExportsOnlyMain) {
    host::LoadedPlugin plugin;
    ASSERT_TRUE(plugin.open(modulePath("ENTRY_MAIN_ONLY"))) << plugin.error();
    ASSERT_NE(plugin.effect(), nullptr);
    EXPECT_EQ(plugin.effect()->uniqueID, 0x4D41494E);
    plugin.close();
    EXPECT_FALSE(plugin.isOpen());
}

TEST(EntryLookup, ModuleWithNeitherNameIsRefusedAndNothingStaysOpen) {
    host::PluginLibrary library;
    EXPECT_FALSE(library.open(modulePath("ENTRY_NONE")));
    EXPECT_FALSE(library.isOpen());
    EXPECT_EQ(library.entry(), nullptr);
    // The search is case sensitive, so the capital M in VSTPluginMain cannot satisfy the check for
    // main below: the message has to give both names.
    EXPECT_NE(library.error().find("VSTPluginMain"), std::string::npos) << library.error();
    EXPECT_NE(library.error().find("main"), std::string::npos) << library.error();
}

}  // namespace
