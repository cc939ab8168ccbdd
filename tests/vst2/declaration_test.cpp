// Declarations the framework cannot serve, opened through the VST 2.4
// binding: no instance, and nothing kept.
#include "declaration_cases.h"
#include "in_process.h"

#include <gtest/gtest.h>

namespace {

using testsupport::declarations::Case;
using testsupport::declarations::DeclaringEffect;
using testsupport::declarations::kCases;

TEST(Declarations, WrongOnesOpenNoInstanceThroughTheBinding) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The factory takes no case as an argument, so the case is handed over through this static
        // pointer and has to be set before openInstance runs.
        DeclaringEffect::current = &c;
        vst::AEffect* effect =
            mpc::vst2::openInstance(testsupport::factoryOf<DeclaringEffect>(), nullptr);
        EXPECT_EQ(effect == nullptr, c.refused);
        // A case that is not refused must open, and its instance is closed here before the next
        // case replaces the pointer.
        if (effect != nullptr) effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    }
}

TEST(Declarations, AFactoryThatMakesNothingOpensNoInstance) {
    for (const mpc::PluginFactory& factory : testsupport::declarations::kMakesNothing) {
        EXPECT_EQ(mpc::vst2::openInstance(factory, nullptr), nullptr);
    }
}

}  // namespace
