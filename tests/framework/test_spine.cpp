// Creation, the AEffect record, identity and pin answers, independence of
// instances, and callbacks on a record without an object.
#include "test_effects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using testfx::Instance;
using testfx::MarkedBuffer;
using testfx::ParamZoo;
using testfx::ProgramEffect;
using testfx::make;

// The members follow the order of the callback's parameters, because the log entry is built from a
// braced list in that order.
struct HostCall {
    vst::AEffect* effect;
    vst::VstInt32 opcode;
    vst::VstInt32 index;
    vst::VstIntPtr value;
    void* ptr;
    float opt;
};

// A host that logs every call and answers audioMasterVersion as told.
struct LoggingHost {
    // The callback and the factory are plain function pointers without a context argument, so
    // their state has to be static. It outlives a test, which is why each use begins with clear().
    static inline vst::VstIntPtr versionAnswer = 2400;
    static inline std::vector<HostCall> calls;
    static inline int factoryCalls = 0;

    static vst::VstIntPtr callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                   vst::VstIntPtr value, void* ptr, float opt) {
        // The arguments are logged before the answer is chosen, so a call is recorded whatever its
        // opcode. Opcodes other than the version query get 0.
        calls.push_back({effect, opcode, index, value, ptr, opt});
        return opcode == vst::audioMasterVersion ? versionAnswer : 0;
    }
    // Counts before constructing, so an attempt is counted even if the constructor were to throw.
    static mpc::Plugin* countingFactory() {
        ++factoryCalls;
        return new ParamZoo();
    }
    static void clear(vst::VstIntPtr answer) {
        versionAnswer = answer;
        calls.clear();
        factoryCalls = 0;
    }
};

mpc::Plugin* nullFactory() { return nullptr; }
mpc::Plugin* badAllocFactory() { throw std::bad_alloc(); }

TEST(Open, HostVersionAnswerDecidesCreation) {
    struct Row {
        vst::VstIntPtr answer;
        bool created;
    };
    // Only 0 means refusal. A low number such as 1 and even a negative one let the plugin be
    // created.
    for (const Row& row : {Row{0, false}, Row{1, true}, Row{2400, true}, Row{-1, true}}) {
        SCOPED_TRACE(row.answer);
        LoggingHost::clear(row.answer);
        Instance instance(&LoggingHost::countingFactory, &LoggingHost::callback);

        // Opening asks the host exactly one question, also when creation succeeds. Any further
        // query during construction would fail here.
        ASSERT_EQ(LoggingHost::calls.size(), 1u);
        const HostCall& call = LoggingHost::calls[0];
        // The version is asked with a null effect and all other arguments zero, as the refused
        // case requires: there the factory must not run at all.
        EXPECT_EQ(call.effect, nullptr);
        EXPECT_EQ(call.opcode, vst::audioMasterVersion);
        EXPECT_EQ(call.index, 0);
        EXPECT_EQ(call.value, 0);
        EXPECT_EQ(call.ptr, nullptr);
        EXPECT_EQ(call.opt, 0.0f);

        EXPECT_EQ(instance.effect() != nullptr, row.created);
        EXPECT_EQ(LoggingHost::factoryCalls, row.created ? 1 : 0) << "version 0 must allocate nothing";
        if (instance.effect() != nullptr) {
            const mpc::Plugin& plugin = instance.plugin<ParamZoo>();
            // Record and plugin have to be linked in both directions: the callbacks find the
            // object through the record, and the plugin needs the record and callback to address
            // the host.
            EXPECT_EQ(plugin.aeffect, instance.effect());
            EXPECT_EQ(plugin.hostCallback, &LoggingHost::callback);
        }
    }
}

// A null callback skips the version check instead of failing it, so the plugin opens and works
// with its host pointer left null.
TEST(Open, WorksWithoutHostCallback) {
    Instance instance(&make<ParamZoo>);
    ASSERT_NE(instance.effect(), nullptr);
    EXPECT_EQ(instance.plugin<ParamZoo>().hostCallback, nullptr);
    EXPECT_EQ(instance.plugin<ParamZoo>().aeffect, instance.effect());

    instance.set(ParamZoo::kLevel, 0.25f);
    EXPECT_EQ(instance.get(ParamZoo::kLevel), 0.25f);
    EXPECT_EQ(instance.text(vst::effGetVendorString), "Framework Tests");

    // A block runs without a transport query.
    float in[2][8] = {};
    float out[3][8];
    // The outputs start as garbage, so reading exact zeros afterwards proves that all 8 frames of
    // each of the three channels were written.
    std::memset(out, 0x55, sizeof out);
    float* inputs[2] = {in[0], in[1]};
    float* outputs[3] = {out[0], out[1], out[2]};
    instance.effect()->processReplacing(instance.effect(), inputs, outputs, 8);
    for (const auto& channel : out) {
        for (float s : channel) EXPECT_EQ(s, 0.0f);
    }
}

// Each failure must end as a null record, with no exception reaching the caller.
TEST(Open, FailedCreationGivesNull) {
    struct Row {
        const char* what;
        mpc::PluginFactory factory;
    };
    const Row table[] = {
        {"constructor runs out of memory", &make<testfx::ThrowingEffect>},
        {"factory throws", &badAllocFactory},
        {"factory makes nothing", &nullFactory},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        // First without a callback, so no version check can be the reason for the null result.
        EXPECT_EQ(mpc::openInstance(row.factory, nullptr), nullptr);
        // The host has to answer nonzero here. With 0 the opening would stop before the factory,
        // and the row would pass without testing its failure.
        LoggingHost::clear(1);
        EXPECT_EQ(mpc::openInstance(row.factory, &LoggingHost::callback), nullptr);
    }
}

TEST(Open, FillsTheRecord) {
    struct Row {
        const char* what;
        mpc::PluginFactory factory;
        vst::VstInt32 numPrograms;
        vst::VstInt32 numParams;
        vst::VstInt32 numOutputs;
        vst::VstInt32 flags;
        vst::VstInt32 initialDelay;
        vst::VstInt32 uniqueID;
        vst::VstInt32 version;
    };
    // An effect without programs still reports 1 program. The flag words share 0x30, and the
    // instrument adds 0x100.
    const Row table[] = {
        {"instrument without programs", &make<ParamZoo>, 1, ParamZoo::kCount, 3, 0x130, 7,
         ParamZoo::kUniqueId, 1234},
        {"effect with programs", &make<ProgramEffect>, ProgramEffect::kNumPrograms, ProgramEffect::kCount,
         4, 0x30, 0, 0, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        // No callback is passed, so the record's contents depend on the plugin alone.
        Instance instance(row.factory);
        const vst::AEffect* e = instance.effect();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->magic, 0x56737450);
        // The record must point at the shared entry functions. They take the record as their first
        // argument, which is how one set of functions can serve many instances.
        EXPECT_EQ(e->dispatcher, &mpc::dispatch);
        EXPECT_EQ(e->setParameter, &mpc::setParameter);
        EXPECT_EQ(e->getParameter, &mpc::getParameter);
        EXPECT_EQ(e->processReplacing, &mpc::processReplacing);
        // Both other processing pointers stay null, which leaves processReplacing as the one way
        // to run a block.
        EXPECT_EQ(e->process, nullptr);
        EXPECT_EQ(e->processDoubleReplacing, nullptr);
        EXPECT_EQ(e->numPrograms, row.numPrograms);
        EXPECT_EQ(e->numParams, row.numParams);
        EXPECT_EQ(e->numInputs, 2);
        EXPECT_EQ(e->numOutputs, row.numOutputs);
        EXPECT_EQ(e->flags, row.flags);
        EXPECT_EQ(e->initialDelay, row.initialDelay);
        EXPECT_EQ(e->ioRatio, 1.0f);
        EXPECT_NE(e->object, nullptr);
        EXPECT_EQ(e->user, nullptr);
        EXPECT_EQ(e->uniqueID, row.uniqueID);
        EXPECT_EQ(e->version, row.version);
        EXPECT_EQ(e->resvd1, 0);
        EXPECT_EQ(e->resvd2, 0);
        EXPECT_EQ(e->realQualities, 0);
        EXPECT_EQ(e->offQualities, 0);
        // Sized from the member itself, so the comparison covers the whole reserved area.
        const char zeros[sizeof e->future] = {};
        EXPECT_EQ(std::memcmp(e->future, zeros, sizeof zeros), 0);
    }
}

TEST(Identity, NamesAreCutAtTheirLimits) {
    Instance instance(&make<ParamZoo>);
    MarkedBuffer<80> name;
    EXPECT_EQ(instance.dispatch(vst::effGetEffectName, 0, 0, name.data()), 1);
    EXPECT_EQ(std::string(name.data()), std::string(testfx::kLongEffectName, 32));
    // 32 characters fill bytes 0 to 31 and the terminator takes byte 32, so byte 33 must keep its
    // mark.
    EXPECT_EQ(name.bytes[33], MarkedBuffer<80>::kMark) << "more than 33 bytes written";

    // The product string returns the same name in full. The limit of 32 belongs to the effect name
    // opcode.
    EXPECT_EQ(instance.text(vst::effGetProductString), testfx::kLongEffectName);
    EXPECT_EQ(instance.text(vst::effGetVendorString), "Framework Tests");
    for (vst::VstInt32 opcode : {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString}) {
        // The answer stays 1 without a buffer, so a null pointer is tolerated and not reported as
        // a failure.
        EXPECT_EQ(instance.dispatch(opcode, 0, 0, nullptr), 1) << opcode;
    }
}

// The same questions go to an instrument and to an effect, so each answer is shown to depend on
// the kind of plugin.
TEST(Identity, InstrumentAndEffectAnswers) {
    Instance synth(&make<ParamZoo>);
    Instance effect(&make<ProgramEffect>);
    char receive[] = "receiveVstEvents";

    EXPECT_EQ(synth.dispatch(vst::effGetPlugCategory), vst::kPlugCategSynth);
    EXPECT_EQ(effect.dispatch(vst::effGetPlugCategory), vst::kPlugCategEffect);
    EXPECT_EQ(synth.dispatch(vst::effCanDo, 0, 0, receive), 1);
    // The refusal is an explicit -1 rather than 0, which in this protocol would mean "don't know".
    EXPECT_EQ(effect.dispatch(vst::effCanDo, 0, 0, receive), -1);
    EXPECT_EQ(synth.dispatch(vst::effGetNumMidiInputChannels), 16);
    EXPECT_EQ(effect.dispatch(vst::effGetNumMidiInputChannels), 0);
    EXPECT_EQ(synth.dispatch(vst::effGetVendorVersion), 1234);
}

TEST(Identity, PinsPairFromTheFirst) {
    struct Row {
        const char* what;
        mpc::PluginFactory factory;
        vst::VstInt32 opcode;
        const char* word;
        std::vector<vst::VstInt32> flags;
    };
    // Pins are paired from the first: the opening pin of a full pair has 3, its partner 1. With
    // three outputs the last one has no partner and gets 1 instead of 3.
    const Row table[] = {
        {"two inputs", &make<ParamZoo>, vst::effGetInputProperties, "In", {3, 1}},
        {"three outputs", &make<ParamZoo>, vst::effGetOutputProperties, "Out", {3, 1, 1}},
        {"four outputs", &make<ProgramEffect>, vst::effGetOutputProperties, "Out", {3, 1, 3, 1}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        Instance instance(row.factory);
        const int count = static_cast<int>(row.flags.size());
        for (int pin = 0; pin < count; ++pin) {
            SCOPED_TRACE(pin);
            vst::VstPinProperties got;
            std::memset(&got, 0x55, sizeof got);
            ASSERT_EQ(instance.dispatch(row.opcode, pin, 0, &got), 1);

            vst::VstPinProperties want;
            std::memset(&want, 0, sizeof want);
            // Labels count from one while pins are indexed from zero: pin 0 is "In 1", or "In1" in
            // the short form.
            const std::string label = std::string(row.word) + " " + std::to_string(pin + 1);
            const std::string shortLabel = std::string(row.word) + std::to_string(pin + 1);
            std::memcpy(want.label, label.c_str(), label.size());
            std::memcpy(want.shortLabel, shortLabel.c_str(), shortLabel.size());
            want.flags = row.flags[static_cast<std::size_t>(pin)];

            EXPECT_STREQ(got.label, want.label);
            EXPECT_STREQ(got.shortLabel, want.shortLabel);
            EXPECT_EQ(got.flags, want.flags);
            // The bytewise comparison covers what the field checks above leave out, including
            // reserved space. Those checks come first because they give a readable message.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "the rest must be zero";
        }
        // One below the first pin and one past the last. Both are refused without writing to the
        // record.
        for (int pin : {-1, count}) {
            MarkedBuffer<sizeof(vst::VstPinProperties)> record;
            EXPECT_EQ(instance.dispatch(row.opcode, pin, 0, record.data()), 0);
            EXPECT_TRUE(record.untouched()) << "pin " << pin;
        }
        EXPECT_EQ(instance.dispatch(row.opcode, 0, 0, nullptr), 0);
    }
}

TEST(Instances, ShareNothing) {
    // Held by pointer so that this instance can be destroyed in the middle of the test while the
    // other lives on.
    auto first = std::make_unique<Instance>(&make<ProgramEffect>);
    Instance second(&make<ProgramEffect>);
    ASSERT_NE(first->effect(), second.effect());
    // Distinct records alone would not be enough, since two records could still point at one
    // plugin.
    ASSERT_NE(first->effect()->object, second.effect()->object);
    ProgramEffect& a = first->plugin<ProgramEffect>();
    ProgramEffect& b = second.plugin<ProgramEffect>();

    first->set(ProgramEffect::kGain, 0.1f);
    second.dispatch(vst::effSetProgram, 0, ProgramEffect::kShort);

    EXPECT_EQ(first->get(ProgramEffect::kGain), 0.1f);
    EXPECT_EQ(first->dispatch(vst::effGetProgram), 0);
    // The second instance's selection raised its own reset flag, which must not show up here.
    EXPECT_FALSE(a.resetPending.load());
    EXPECT_EQ(a.changes.size(), 1u);
    EXPECT_EQ(second.dispatch(vst::effGetProgram), ProgramEffect::kShort);
    // The short program sets a single parameter, hence one entry. The set on the first instance
    // would have added another if the lists were shared.
    EXPECT_EQ(b.changes.size(), 1u);

    first.reset();  // effClose on the first leaves the second working
    second.set(ProgramEffect::kGain, 0.7f);
    EXPECT_EQ(second.get(ProgramEffect::kGain), 0.7f);
    EXPECT_EQ(second.text(vst::effGetProgramName), "Short");
    EXPECT_EQ(second.text(vst::effGetParamDisplay, ProgramEffect::kGain), "70.00");
}

TEST(NullObject, EveryCallbackIsInert) {
    Instance instance(&make<ProgramEffect>);
    vst::AEffect* e = instance.effect();
    ProgramEffect& fx = instance.plugin<ProgramEffect>();
    void* const object = e->object;
    // Detaches the plugin from its record. The pointer is kept aside because the instance needs it
    // back before it can close.
    e->object = nullptr;

    // The sweep runs past both ends of the opcodes used in these tests. It includes effClose, and
    // it passes 1 as value and a real buffer, so an opcode that got through would have something
    // to act on.
    for (vst::VstInt32 opcode = -1; opcode <= 80; ++opcode) {
        MarkedBuffer<256> buffer;
        // Even opcodes that normally answer 1, such as the vendor string, have to answer 0 here.
        EXPECT_EQ(e->dispatcher(e, opcode, 0, 1, buffer.data(), 1.0f), 0) << "opcode " << opcode;
        EXPECT_TRUE(buffer.untouched()) << "opcode " << opcode;
    }
    e->setParameter(e, ProgramEffect::kGain, 0.9f);
    EXPECT_EQ(e->getParameter(e, ProgramEffect::kGain), 0.0f);
    float out[2][4] = {{7, 7, 7, 7}, {7, 7, 7, 7}};
    float* outputs[2] = {out[0], out[1]};
    // The inputs are null as well. With no object, the call must return before looking at them.
    e->processReplacing(e, nullptr, outputs, 4);
    for (const auto& channel : out) {
        // The outputs keep their old contents: without an object the block is not even silenced.
        for (float s : channel) EXPECT_EQ(s, 7.0f);
    }

    // No record at all.
    EXPECT_EQ(mpc::dispatch(nullptr, vst::effGetVendorVersion, 0, 0, nullptr, 0.0f), 0);
    // Neither this call nor the block below returns anything to check. The test passes by getting
    // through them.
    mpc::setParameter(nullptr, 0, 0.5f);
    EXPECT_EQ(mpc::getParameter(nullptr, 0), 0.0f);
    mpc::processReplacing(nullptr, nullptr, outputs, 4);

    // effClose above released nothing: the instance is intact and still closes normally.
    e->object = object;
    // Still the default, so the 0.9 sent while detached was dropped and not kept for later.
    EXPECT_EQ(instance.get(ProgramEffect::kGain), 0.5f);
    EXPECT_TRUE(fx.changes.empty());
    EXPECT_FALSE(fx.prepared);
    // The sweep also sent effSetProgram with value 1, which names an existing program. Number 0
    // shows that it never arrived.
    EXPECT_EQ(instance.dispatch(vst::effGetProgram), 0);
}

}  // namespace
