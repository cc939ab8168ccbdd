// Loads the built crush_plugin.so through the test host and checks the
// instance as any VST 2.4 host sees it: the record, the identity texts, pins,
// capabilities, scalar answers and the life cycle of instances.
#include "vst_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using host::LoadedPlugin;

std::string pluginPath() {
    const char* path = std::getenv("CRUSH_PLUGIN");
    return path != nullptr ? path : "";
}

// GoogleTest builds a new fixture object for each test, so each test opens its own instance and
// parameter changes do not carry over to the next one.
class LoadedCrush : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use
    // plugin.effect() without checking it for null.
    void SetUp() override {
        ASSERT_FALSE(pluginPath().empty()) << "CRUSH_PLUGIN names no plug-in file";
        ASSERT_TRUE(plugin.open(pluginPath())) << plugin.error();
    }

    LoadedPlugin plugin;
};

// A stereo sine block, so processing has something to work on.
std::vector<std::vector<float>> sineBlock(std::size_t frames) {
    std::vector<std::vector<float>> block(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        // At 0.05 radians per frame a cycle takes about 126 frames, so a block of 64 covers about
        // half of one. The peak of 0.5 stays well inside full scale, and the second channel is the
        // first one inverted.
        block[0][i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        block[1][i] = -block[0][i];
    }
    return block;
}

// isfinite rejects NaN as well as both infinities. A block without samples passes.
bool allFinite(const std::vector<std::vector<float>>& block) {
    for (const auto& channel : block) {
        for (float sample : channel) {
            if (!std::isfinite(sample)) return false;
        }
    }
    return true;
}

// --- The record --------------------------------------------------------------

TEST_F(LoadedCrush, RecordDescribesAStereoReplacingEffect) {
    const vst::AEffect* e = plugin.effect();
    EXPECT_EQ(e->magic, vst::kEffectMagic);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->flags, 0x30);  // can replace, program chunks
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(e->uniqueID, 0x51524B37);  // 'QRK7'
    EXPECT_EQ(e->version, 1000);
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_NE(e->setParameter, nullptr);
    EXPECT_NE(e->getParameter, nullptr);
    EXPECT_NE(e->processReplacing, nullptr);
    // The older accumulating call and the double precision call are left null, which agrees with
    // the flags above and with the refusal of 64-bit precision in ScalarDispatcherAnswers.
    EXPECT_EQ(e->process, nullptr);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
}

TEST_F(LoadedCrush, AsksHostVersionFirstWithoutARecord) {
    // The host keeps its callbacks in order, so entry 0 is the first thing the plug-in asked. It
    // comes with a null effect because the entry point has not returned a record to the host yet.
    const std::vector<host::HostCall> calls = plugin.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].opcode, vst::audioMasterVersion);
    EXPECT_EQ(calls[0].effect, nullptr);
}

// --- Identity texts ------------------------------------------------------------

TEST_F(LoadedCrush, IdentityTextsStayWithinTheirBounds) {
    struct Case {
        vst::VstInt32 opcode;
        const char* expected;
        std::size_t bound;  // buffer size the interface promises
    };
    const Case cases[] = {
        {vst::effGetEffectName, "QUARN Crush", vst::kVstMaxEffectNameLen},
        {vst::effGetVendorString, "QUARN Audio", vst::kVstMaxVendorStrLen},
        {vst::effGetProductString, "QUARN Crush", vst::kVstMaxProductStrLen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("opcode " + std::to_string(c.opcode));
        const host::TextReply reply = plugin.text(c.opcode);
        EXPECT_EQ(reply.result, 1);
        EXPECT_TRUE(reply.terminated);
        EXPECT_EQ(reply.text, c.expected);
        // The extent counts the bytes the plug-in touched in the buffer. "QUARN Crush" has 11
        // characters, so it must be 12 with the NUL; a plug-in that cleared or filled the whole
        // buffer would give more.
        EXPECT_EQ(reply.extent, reply.text.size() + 1) << "bytes written past the NUL";
        EXPECT_LE(reply.extent, c.bound);

        // With no buffer the plug-in must write nothing, yet the answer stays 1, because the text
        // itself is supported.
        EXPECT_EQ(plugin.dispatch(c.opcode, 0, 0, nullptr), 1) << "null buffer";
    }
}

// --- Pins ----------------------------------------------------------------------

vst::VstPinProperties filledPin() {
    // Sets each byte to the canary value, so that a byte the plug-in leaves unwritten, in a field
    // or behind a text, differs from zero and shows in a memcmp.
    vst::VstPinProperties pin;
    std::memset(&pin, LoadedPlugin::kCanary, sizeof pin);
    return pin;
}

TEST_F(LoadedCrush, PinPropertiesNameEachChannel) {
    struct Case {
        vst::VstInt32 opcode;
        vst::VstInt32 index;
        const char* label;
        const char* shortLabel;
        vst::VstInt32 flags;
    };
    // Only the first pin of each pair carries the stereo flag; the second is marked active alone.
    const Case cases[] = {
        {vst::effGetInputProperties, 0, "In 1", "In1", vst::kVstPinIsActive | vst::kVstPinIsStereo},
        {vst::effGetInputProperties, 1, "In 2", "In2", vst::kVstPinIsActive},
        {vst::effGetOutputProperties, 0, "Out 1", "Out1", vst::kVstPinIsActive | vst::kVstPinIsStereo},
        {vst::effGetOutputProperties, 1, "Out 2", "Out2", vst::kVstPinIsActive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        vst::VstPinProperties expected;
        std::memset(&expected, 0, sizeof expected);  // every byte not named below is zero
        std::snprintf(expected.label, sizeof expected.label, "%s", c.label);
        std::snprintf(expected.shortLabel, sizeof expected.shortLabel, "%s", c.shortLabel);
        expected.flags = c.flags;

        vst::VstPinProperties pin = filledPin();
        EXPECT_EQ(plugin.dispatch(c.opcode, c.index, 0, &pin), 1);
        EXPECT_STREQ(pin.label, c.label);
        EXPECT_STREQ(pin.shortLabel, c.shortLabel);
        EXPECT_EQ(pin.flags, c.flags);
        // Compares the whole record, including what the field checks above cannot see. "In 1"
        // takes five bytes of the label with its NUL, and the remaining label bytes must be zero,
        // not canary.
        EXPECT_EQ(std::memcmp(&pin, &expected, sizeof pin), 0) << "stray bytes in the record";
    }
}

TEST_F(LoadedCrush, PinPropertiesRefuseBadIndexAndNullRecord) {
    for (vst::VstInt32 opcode : {vst::effGetInputProperties, vst::effGetOutputProperties}) {
        // The valid indices are 0 and 1, so 2 is the first one past the end, and -1 catches a test
        // that looks only at the upper limit.
        for (vst::VstInt32 index : {2, -1}) {
            SCOPED_TRACE("opcode " + std::to_string(opcode) + " index " + std::to_string(index));
            vst::VstPinProperties pin = filledPin();
            const vst::VstPinProperties untouched = pin;
            EXPECT_EQ(plugin.dispatch(opcode, index, 0, &pin), 0);
            // A refusal must leave the caller's record as it was, so the canary bytes are expected
            // to be still there.
            EXPECT_EQ(std::memcmp(&pin, &untouched, sizeof pin), 0);
        }
        // Index 0 is valid, so only the null record can be the reason for this refusal.
        EXPECT_EQ(plugin.dispatch(opcode, 0, 0, nullptr), 0);
    }
}

// --- Capabilities and scalar answers ----------------------------------------------

TEST_F(LoadedCrush, CanDoAnswers) {
    struct Case {
        const char* question;
        vst::VstIntPtr answer;
    };
    // 1 means yes, -1 means no and 0 means that the plug-in does not know the question.
    // "ReceiveVstTimeInfo" differs from the known text only in its first letter and must get 0, so
    // the comparison has to be case sensitive. Empty and null questions must get 0 too.
    const Case cases[] = {
        {"receiveVstEvents", -1},   {"receiveVstMidiEvent", -1}, {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},   {"receiveVstTimeInfo", 1},   {"bypass", -1},
        {"offline", -1},            {"ReceiveVstTimeInfo", 0},   {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question != nullptr ? std::string("'") + c.question + "'" : "null");
        // -1 must arrive sign-extended to the full VstIntPtr width.
        EXPECT_EQ(plugin.canDo(c.question), c.answer);
    }
}

TEST_F(LoadedCrush, ScalarDispatcherAnswers) {
    // Starts as null and is passed by address, so the check after the loop shows whether the
    // plug-in stored a pointer in it.
    void* rect = nullptr;
    char programName[vst::kVstMaxProgNameLen + 1] = "Renamed";
    struct Case {
        const char* what;
        vst::VstInt32 opcode;
        vst::VstIntPtr value;
        void* ptr;
        vst::VstIntPtr answer;
    };
    // The rows run in order on one instance. Opcodes without a meaning here, such as 80 and -1,
    // must give a plain 0, so a dispatcher that uses the opcode as an index has to check both ends
    // of its range.
    const Case cases[] = {
        {"plug category", vst::effGetPlugCategory, 0, nullptr, vst::kPlugCategEffect},
        {"VST version", vst::effGetVstVersion, 0, nullptr, 2400},
        {"vendor version", vst::effGetVendorVersion, 0, nullptr, 1000},
        {"tail size", vst::effGetTailSize, 0, nullptr, 1},
        {"32-bit precision", vst::effSetProcessPrecision, vst::kVstProcessPrecision32, nullptr, 1},
        {"64-bit precision", vst::effSetProcessPrecision, vst::kVstProcessPrecision64, nullptr, 0},
        {"open", vst::effOpen, 0, nullptr, 0},
        {"set program name", vst::effSetProgramName, 0, programName, 0},
        {"editor rect", vst::effEditGetRect, 0, &rect, 0},
        {"editor open", vst::effEditOpen, 0, nullptr, 0},
        {"idle", vst::effIdle, 0, nullptr, 0},
        {"start process", vst::effStartProcess, 0, nullptr, 0},
        {"MIDI input channels", vst::effGetNumMidiInputChannels, 0, nullptr, 0},
        {"MIDI output channels", vst::effGetNumMidiOutputChannels, 0, nullptr, 0},
        {"opcode 80", 80, 0, nullptr, 0},
        {"negative opcode", -1, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plugin.dispatch(c.opcode, 0, c.value, c.ptr), c.answer);
    }
    EXPECT_EQ(rect, nullptr) << "no editor, so no rectangle";
}

// --- A record whose object was cleared ---------------------------------------------

TEST_F(LoadedCrush, DispatcherIgnoresARecordWithoutObject) {
    vst::AEffect* e = plugin.effect();
    void* const object = e->object;
    // The dispatcher reaches the instance through this pointer. The old value is kept above
    // because nothing else in the test could find the instance again to close it.
    e->object = nullptr;

    vst::VstPinProperties pin = filledPin();
    const vst::VstPinProperties untouched = pin;
    struct Case {
        const char* what;
        vst::VstInt32 opcode;
        vst::VstIntPtr value;
        void* ptr;
    };
    // With the object in place, the vendor version, tail size and input pin opcodes answer 1000, 1
    // and 1, so a 0 here comes from the missing object and not from an opcode the plug-in does not
    // support.
    const Case cases[] = {
        {"plug category", vst::effGetPlugCategory, 0, nullptr},
        {"vendor version", vst::effGetVendorVersion, 0, nullptr},
        {"tail size", vst::effGetTailSize, 0, nullptr},
        {"resume", vst::effMainsChanged, 1, nullptr},
        {"input pin", vst::effGetInputProperties, 0, &pin},
        {"close", vst::effClose, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls through the record itself, with the same arguments a host would pass. The close
        // row must leave the record in memory, because the lines below go on using it.
        EXPECT_EQ(e->dispatcher(e, c.opcode, 0, c.value, c.ptr, 0.0f), 0);
    }
    EXPECT_EQ(std::memcmp(&pin, &untouched, sizeof pin), 0);

    const host::TextReply name = plugin.effectName();
    EXPECT_EQ(name.result, 0);
    EXPECT_EQ(name.extent, 0u) << "nothing may be written";
    EXPECT_EQ(plugin.canDo("receiveVstTimeInfo"), 0);

    e->object = object;  // the instance is still alive: close it normally
    // A full answer after the pointer is put back shows that none of the calls above, effClose
    // included, destroyed the instance.
    EXPECT_EQ(plugin.effectName().text, "QUARN Crush");
    plugin.close();
}

// --- Instances -------------------------------------------------------------------

TEST_F(LoadedCrush, TwoInstancesAreIndependent) {
    LoadedPlugin second;
    ASSERT_TRUE(second.open(pluginPath())) << second.error();
    vst::AEffect* a = plugin.effect();
    vst::AEffect* b = second.effect();
    // Distinct records could still share one object behind them, so the object pointers are
    // compared as well.
    ASSERT_NE(a, b);
    EXPECT_NE(a->object, b->object);
    // Parameter 0 is used below, so this stops the test when there is none.
    ASSERT_GT(a->numParams, 0);

    // Each instance asked its own host object for the version.
    ASSERT_FALSE(second.calls().empty());
    EXPECT_EQ(second.calls()[0].opcode, vst::audioMasterVersion);

    const float before = second.getParameter(0);
    // Moves to the far end of the range so that the value is sure to change: 0.3 goes to 1.0 and
    // 0.7 goes to 0.0.
    plugin.setParameter(0, before < 0.5f ? 1.0f : 0.0f);
    EXPECT_NE(plugin.getParameter(0), before);
    EXPECT_EQ(second.getParameter(0), before);

    // The first instance is closed before the second is used further, so anything they shared that
    // was released with the first would show in the checks that follow.
    plugin.close();
    EXPECT_EQ(second.effectName().text, "QUARN Crush");
    EXPECT_EQ(second.getParameter(0), before);
    second.setSampleRate(48000.0f);
    second.setBlockSize(64);
    second.resume();
    std::vector<std::vector<float>> block = sineBlock(64);
    ASSERT_TRUE(second.processBlock(block));
    EXPECT_TRUE(allFinite(block));
    second.suspend();
}

// --- The entry point -------------------------------------------------------------

TEST(CrushEntryPoint, RefusesAHostAnsweringVersionZero) {
    LoadedPlugin plugin;
    // Has to come before open(), because the plug-in asks for the version inside its entry point.
    plugin.setVersionAnswer(0);
    EXPECT_FALSE(plugin.open(pluginPath()));
    EXPECT_EQ(plugin.effect(), nullptr);
    // The plug-in refuses by returning null from its entry point, and the host has to report that
    // as its reason, not a file or symbol that was not found.
    EXPECT_NE(plugin.error().find("null AEffect"), std::string::npos) << plugin.error();
    // The call log is still readable after the failed open and shows that the plug-in did ask
    // before it refused.
    ASSERT_FALSE(plugin.calls().empty());
    EXPECT_EQ(plugin.calls()[0].opcode, vst::audioMasterVersion);
}

// Works on PluginLibrary and the raw record, because the entry point has to be called with a null
// callback here.
TEST(CrushEntryPoint, NullCallbackGivesAWorkingInstance) {
    host::PluginLibrary library;
    ASSERT_TRUE(library.open(pluginPath())) << library.error();
    vst::AEffect* e = library.entry()(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, vst::kEffectMagic);

    // Zeroed, so the comparison below finds an end even if the plug-in writes nothing.
    char name[LoadedPlugin::kTextBufferSize] = {};
    EXPECT_EQ(e->dispatcher(e, vst::effGetEffectName, 0, 0, name, 0.0f), 1);
    EXPECT_STREQ(name, "QUARN Crush");

    // Processing asks for time information; with no host it must do without.
    e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    // Each opcode takes its number in its own argument: the sample rate in the last, floating
    // point one, the block size in the value. The value 1 in the next call switches processing on,
    // so both settings come before it.
    e->dispatcher(e, vst::effSetBlockSize, 0, 32, nullptr, 0.0f);
    e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<std::vector<float>> block = sineBlock(32);
    // The same two buffers serve as inputs and outputs, so the block is processed in place.
    float* channels[2] = {block[0].data(), block[1].data()};
    e->processReplacing(e, channels, channels, 32);
    EXPECT_TRUE(allFinite(block));

    // No LoadedPlugin owns this instance, so the test closes it itself, while the library that
    // holds its code is still open.
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

TEST(CrushEntryPoint, LoadFailuresAreExplained) {
    const std::string notALibrary = ::testing::TempDir() + "crush_not_a_library.so";
    // The stream is a temporary that is destroyed at the end of this statement, so the text is
    // written and the file closed before the host tries to load it.
    std::ofstream(notALibrary) << "not an ELF file\n";
    struct Case {
        std::string path;
        const char* reason;
    };
    // The two rows fail at different stages: the first path does not exist, the second file exists
    // but the dynamic loader rejects it. The host must tell them apart in its message.
    const Case cases[] = {
        {pluginPath() + ".missing", "not found"},
        {notALibrary, "dlopen failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoadedPlugin plugin;
        EXPECT_FALSE(plugin.open(c.path));
        EXPECT_FALSE(plugin.isOpen());
        EXPECT_NE(plugin.error().find(c.reason), std::string::npos) << plugin.error();
    }
    // The checks in the loop are EXPECT, which does not leave the test, so the file is removed
    // even when one of them fails.
    std::remove(notALibrary.c_str());
}

}  // namespace
