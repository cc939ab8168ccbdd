// Declarations the framework cannot serve are refused while the effect is
// constructed (tests/vst2 opens the same cases through the binding, which
// then answers no instance and keeps nothing).
#include "declaration_cases.h"
#include "plugin_factory.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::declarations::Case;
using testsupport::declarations::DeclaringEffect;
using testsupport::declarations::kCases;

TEST(Declarations, WrongOnesThrowFromTheConstructor) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DeclaringEffect::current = &c;
        if (c.refused) {
            EXPECT_THROW(std::make_unique<DeclaringEffect>(), mpc::DeclarationError);
        } else {
            EXPECT_NO_THROW(std::make_unique<DeclaringEffect>());
        }
    }
}

TEST(Declarations, AFactoryThatMakesNothingFailsToMake) {
    for (const mpc::PluginFactory& factory : testsupport::declarations::kMakesNothing) {
        EXPECT_ANY_THROW(factory.make());
    }
}

}  // namespace
