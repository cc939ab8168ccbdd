// Declarations the framework serves and refuses, as one table of cases over
// the recording effect: the core's own tests construct them, each binding's
// tests open them through the binding.
#pragma once

#include "plugin_factory.h"
#include "recording_effect.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {
namespace declarations {



// Only the id is set; everything else keeps the ParamInfo defaults, so a case built on this
// differs from a valid parameter just where it says so.
mpc::ParamInfo param(const std::string& id) {
    mpc::ParamInfo p;
    p.id = id;
    return p;
}

// The range is taken as given and not checked against the number of entries, so that the cases can
// build ranges that do not fit. The id is fixed: a second call on the same effect would also be a
// duplicate id.
mpc::ParamInfo choice(float minValue, float maxValue, std::vector<std::string> choices) {
    mpc::ParamInfo p = param("choice");
    p.type = mpc::ParamType::Choice;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.choices = std::move(choices);
    return p;
}

// One row of the table. declare is a plain function pointer, so the lambdas in the table cannot
// capture anything; refused is the outcome a test should expect.
struct Case {
    const char* name;
    void (*declare)(RecordingEffect&);
    bool refused;
};

// Each case declares a valid parameter and program first, so a refusal
// must also give back what was already declared.
void declareValid(RecordingEffect& fx) {
    fx.addParameter(param("gain"));
    fx.addPreset("Valid", {{"gain", 0.5f}});
}

// Parameters p0, p1, ... besides the valid one.
void declareNumbered(RecordingEffect& fx, int count) {
    // A count of 7 declares p0 to p6, which makes eight parameters together with "gain".
    for (int i = 0; i < count; ++i) fx.addParameter(param("p" + std::to_string(i)));
}

inline const Case kCases[] = {
    {"valid declarations", [](RecordingEffect& fx) { declareValid(fx); }, false},
    {"duplicate id", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addParameter(param("gain"));
     }, true},
    {"duplicate id of another type", [](RecordingEffect& fx) {
         declareValid(fx);
         // Only the type differs from the first "gain", so the id alone has to cause the refusal.
         mpc::ParamInfo p = param("gain");
         p.type = mpc::ParamType::Bool;
         fx.addParameter(p);
     }, true},
    {"id of 255 bytes", [](RecordingEffect& fx) {
         // The longest id that is accepted; the next case is one byte longer and must be refused.
         declareValid(fx);
         fx.addParameter(param(std::string(255, 'i')));
     }, false},
    {"id of 256 bytes", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addParameter(param(std::string(256, 'i')));
     }, true},
    {"program naming an unknown id", [](RecordingEffect& fx) {
         declareValid(fx);
         // The first entry is valid and the second is a misspelling, so a check that stops at the
         // first known id would miss it.
         fx.addPreset("Unknown", {{"gain", 0.1f}, {"gian", 0.2f}});
     }, true},
    {"program naming an id declared later", [](RecordingEffect& fx) {
         declareValid(fx);
         // The order is the point: with the parameter declared first, the same two calls would
         // name only known ids.
         fx.addPreset("Early", {{"late", 0.2f}});
         fx.addParameter(param("late"));
     }, true},
    {"Choice 0..count-1", [](RecordingEffect& fx) {
         declareValid(fx);
         // Three entries have the indices 0, 1 and 2, so the maximum has to be 2.
         fx.addParameter(choice(0, 2, {"a", "b", "c"}));
     }, false},
    {"Choice of one entry, 0..0", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addParameter(choice(0, 0, {"only"}));
     }, false},
    {"Choice max above count-1", [](RecordingEffect& fx) {
         declareValid(fx);
         // A value of 3 would select a fourth entry that does not exist.
         fx.addParameter(choice(0, 3, {"a", "b", "c"}));
     }, true},
    {"Choice max below count-1", [](RecordingEffect& fx) {
         declareValid(fx);
         // The entry "c", at index 2, could never be selected.
         fx.addParameter(choice(0, 1, {"a", "b", "c"}));
     }, true},
    {"Choice min not 0", [](RecordingEffect& fx) {
         declareValid(fx);
         // The maximum matches the three entries, which leaves the minimum as the only error.
         fx.addParameter(choice(1, 2, {"a", "b", "c"}));
     }, true},
    {"Choice without entries", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addParameter(choice(0, 0, {}));
     }, true},
    {"Choice without entries, range 0..-1", [](RecordingEffect& fx) {
         declareValid(fx);
         // Here the maximum does equal count-1, as 0 - 1 is -1, so a range check alone would let
         // it through; the empty list itself must be refused.
         fx.addParameter(choice(0, -1, {}));
     }, true},
    {"control page of eight parameters", [](RecordingEffect& fx) {
         declareValid(fx);
         declareNumbered(fx, 7);
         fx.addRemoteControlPage("Eight", {"gain", "p0", "p1", "p2", "p3", "p4", "p5", "p6"});
     }, false},
    {"control page of nine parameters", [](RecordingEffect& fx) {
         declareValid(fx);
         // Declares p0 to p7, so all nine ids on the page are known and distinct and only their
         // number is wrong.
         declareNumbered(fx, 8);
         fx.addRemoteControlPage("Nine", {"gain", "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"});
     }, true},
    {"control page of no parameters", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addRemoteControlPage("Empty", {});
     }, true},
    {"control page naming an unknown id", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addRemoteControlPage("Page", {"gain", "gian"});
     }, true},
    {"control page naming an id twice", [](RecordingEffect& fx) {
         declareValid(fx);
         // With p0 declared, the repeated "gain" is the only error; the two are not adjacent, so
         // comparing neighbours would not find it.
         declareNumbered(fx, 1);
         fx.addRemoteControlPage("Page", {"gain", "p0", "gain"});
     }, true},
    {"control page without a name", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addRemoteControlPage("", {"gain"});
     }, true},
    {"control page with a null name", [](RecordingEffect& fx) {
         declareValid(fx);
         // Kept apart from the empty name above, since code that reads the name before testing the
         // pointer would crash here.
         fx.addRemoteControlPage(nullptr, {"gain"});
     }, true},
    {"control page naming an id declared later", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addRemoteControlPage("Early", {"late"});
         fx.addParameter(param("late"));
     }, true},
    // Two ids with the same FNV-1a number.
    {"numeric id collision", [](RecordingEffect& fx) {
         declareValid(fx);
         // The strings differ, so comparing ids as text finds nothing; the clash shows only in the
         // numbers derived from them.
         fx.addParameter(param("yaczf"));
         fx.addParameter(param("glbpp"));
     }, true},
    // FNV-1a gives 0xFFFFFFFF, the number that means "no parameter".
    {"numeric id 0xFFFFFFFF", [](RecordingEffect& fx) {
         declareValid(fx);
         fx.addParameter(param("puqwufeE"));
     }, true},
};

// Runs the declarations of the case under test in its constructor.
class DeclaringEffect : public RecordingEffect {
public:
    static constexpr const mpc::PluginDescriptor& kDescriptor = testsupport::kRecordingDescriptor;
    // Must point to a case before an instance is constructed, as the constructor dereferences it
    // unchecked. It is static because the constructor takes no arguments, and shared, so tests
    // cannot construct different cases at the same time.
    static inline const Case* current = nullptr;

    // The RecordingEffect base is complete by now, so the case can declare on it; a refusal
    // therefore arises during construction.
    DeclaringEffect() { current->declare(*this); }
};

// Factories that make nothing: a create that gives null, and none at all.
// One failure, the same through every binding: no instance.
inline std::unique_ptr<mpc::Plugin> createNothing() { return nullptr; }
// The first entry has a function to call that returns null, the second has no function, so a
// caller must test both the pointer and the result.
inline const mpc::PluginFactory kMakesNothing[] = {{kRecordingDescriptor, &createNothing},
                                                   {kRecordingDescriptor, nullptr}};

}  // namespace declarations
}  // namespace testsupport
