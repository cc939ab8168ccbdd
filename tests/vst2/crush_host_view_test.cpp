// The crusher as a VST 2.4 host sees it, from two sources alike: opened in
// process through the binding, and the built module loaded with dlopen.
// Every case runs against both, so the module shows exactly what the binding
// does: the record, texts, capabilities, pins, programs, the state chunk, the
// time query and the life of instances.
#include "expect.h"
#include "bits.h"
#include "plugin_factory.h"
#include "signals.h"
#include "vst_binding.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using host::LoadedPlugin;
using testsupport::bitsOf;

using Bytes = std::vector<std::uint8_t>;

// What the module's VSTPluginMain does, linked into this program.
vst::AEffect* crushEntry(vst::audioMasterCallback host) {
    // Binds the effect's factory to the host callback, so both sources hand the tests the same
    // kind of function and the cases need no branch of their own.
    return mpc::vst2::openInstance(mpc::pluginFactory(), host);
}

// The path comes from the environment at the time of the call. An unset variable gives an empty
// string, because building a std::string from a null pointer is undefined.
std::string modulePath() {
    const char* path = std::getenv("CRUSH_PLUGIN");
    return path != nullptr ? path : "";
}

enum class Source { InProcess, Module };

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of Source.
// Failure messages then show words instead of raw bytes.
void PrintTo(Source source, std::ostream* os) { *os << (source == Source::InProcess ? "in process" : "module"); }

// GoogleTest builds a new fixture for each case and source, so a case starts from a freshly opened
// instance with default parameters and program 0, whatever earlier cases changed.
class CrushHostView : public ::testing::TestWithParam<Source> {
protected:
    // A fatal failure here keeps the test body from running, which is why the cases can
    // dereference plugin.effect() without checking it first.
    void SetUp() override { ASSERT_TRUE(open(plugin)) << plugin.error(); }

    // Opens an instance from this case's source.
    bool open(LoadedPlugin& instance) const {
        if (GetParam() == Source::InProcess) return instance.openEntry(&crushEntry);
        return instance.open(modulePath());
    }
    // The entry point itself, for calls made without the recording host.
    LoadedPlugin::EntryProc entry() {
        if (GetParam() == Source::InProcess) return &crushEntry;
        // The library is opened on the first call and reused afterwards. On failure the result is
        // null and the reason stays in library.error(), which the caller prints.
        if (!library.isOpen() && !library.open(modulePath())) return nullptr;
        return library.entry();
    }

    // Members are destroyed in reverse order of declaration, so keep this one first: the module's
    // code has to stay mapped until the last member that may call into it is gone.
    host::PluginLibrary library;  // outlives `plugin`
    LoadedPlugin plugin;
};

INSTANTIATE_TEST_SUITE_P(Crush, CrushHostView, ::testing::Values(Source::InProcess, Source::Module),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // text "in process" that PrintTo writes cannot be reused here.
                             return std::string(info.param == Source::InProcess ? "InProcess" : "Module");
                         });

// Gives a record in which every byte holds the canary, so a byte the plug-in left alone can be
// told from one it set to zero. Record must be a plain type that memset may fill.
template <class Record>
Record canaryFilled() {
    Record record;
    std::memset(&record, LoadedPlugin::kCanary, sizeof record);
    return record;
}

// Compares raw memory, padding included. Both records therefore have to start from a memset; one
// filled field by field could differ in padding alone.
template <class Record>
bool sameBytes(const Record& a, const Record& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// --- The record and opening ------------------------------------------------------

TEST_P(CrushHostView, RecordDescribesAStereoReplacingEffect) {
    const vst::AEffect* e = plugin.effect();
    EXPECT_EQ(e->magic, vst::kEffectMagic);
    EXPECT_EQ(e->flags, 0x30);  // can replace, program chunks
    EXPECT_EQ(e->numParams, 4);
    EXPECT_EQ(e->numPrograms, 5);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->uniqueID, 0x51524B37);  // 'QRK7'
    EXPECT_EQ(e->version, 1000);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_NE(e->setParameter, nullptr);
    EXPECT_NE(e->getParameter, nullptr);
    EXPECT_NE(e->processReplacing, nullptr);
    // Neither the accumulating callback nor the double precision one is offered, which agrees with
    // the flags above and with the refusal of 64-bit precision in ScalarDispatcherAnswers.
    EXPECT_EQ(e->process, nullptr);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
    EXPECT_NE(e->object, nullptr);
    EXPECT_EQ(e->user, nullptr);
    EXPECT_EQ(e->resvd1, 0);
    EXPECT_EQ(e->resvd2, 0);
    EXPECT_EQ(e->realQualities, 0);
    EXPECT_EQ(e->offQualities, 0);
    // Sized from the field itself, so the comparison covers all the reserved bytes even if the
    // record's declaration changes.
    const char zeros[sizeof e->future] = {};
    EXPECT_EQ(std::memcmp(e->future, zeros, sizeof zeros), 0);
}

TEST_P(CrushHostView, HostVersionAnswerDecidesCreation) {
    struct Row {
        vst::VstIntPtr answer;
        bool created;
    };
    // Zero alone refuses creation. The value is not compared with a minimum: 1 is enough, and so
    // is -1, which a test for a positive answer would reject.
    for (const Row& row : {Row{0, false}, Row{1, true}, Row{2400, true}, Row{-1, true}}) {
        SCOPED_TRACE(row.answer);
        LoadedPlugin instance;
        // Has to come before open(), because the entry point asks for the version while it runs.
        instance.setVersionAnswer(row.answer);
        EXPECT_EQ(open(instance), row.created);
        EXPECT_EQ(instance.effect() != nullptr, row.created);
        if (!row.created) {
            EXPECT_NE(instance.error().find("null AEffect"), std::string::npos) << instance.error();
        }

        // The version is the one question asked while opening, before any record exists.
        const std::vector<host::HostCall> calls = instance.calls();
        // Fatal on a mismatch, since the lines below index the first call.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].opcode, vst::audioMasterVersion);
        EXPECT_EQ(calls[0].effect, nullptr);
        EXPECT_EQ(calls[0].index, 0);
        EXPECT_EQ(calls[0].value, 0);
        EXPECT_EQ(calls[0].ptr, nullptr);
        EXPECT_EQ(calls[0].opt, 0.0f);
    }
}

// A host without a callback still gets a complete instance, one that
// processes exactly like an instance whose host gives no time information.
TEST_P(CrushHostView, NullCallbackGivesAWorkingInstance) {
    // The entry is called directly because a LoadedPlugin brings its recording callback along, and
    // this case needs none at all.
    const LoadedPlugin::EntryProc entryPoint = entry();
    ASSERT_NE(entryPoint, nullptr) << library.error();
    vst::AEffect* e = entryPoint(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, vst::kEffectMagic);

    char name[LoadedPlugin::kTextBufferSize] = {};
    EXPECT_EQ(e->dispatcher(e, vst::effGetEffectName, 0, 0, name, 0.0f), 1);
    EXPECT_STREQ(name, "QUARN Crush");

    const testsupport::Stereo input = testsupport::noiseBlock(64, 11);
    testsupport::Stereo alone = input;
    // The same pointers serve as inputs and outputs below, so the block is processed in place and
    // `alone` ends up holding the result.
    float* channels[2] = {alone.ch[0].data(), alone.ch[1].data()};
    e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    e->processReplacing(e, channels, channels, 64);
    // Ends the instance, so `e` must not be used from here on. The samples live in `alone` and
    // remain available for the comparison.
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);

    // The fixture's instance has a callback, but no time information was set on it, so it stands
    // for the host that gives none. It starts from the same noise and the same defaults.
    std::vector<std::vector<float>> hosted = {input.ch[0], input.ch[1]};
    plugin.resume();
    ASSERT_TRUE(plugin.processBlock(hosted));
    // Compared bit for bit, without tolerance: a missing callback must not change even the last
    // bit of a sample.
    EXPECT_TRUE(testsupport::sameBits(alone.ch[0], hosted[0]));
    EXPECT_TRUE(testsupport::sameBits(alone.ch[1], hosted[1]));
    // Without this check, two instances that both passed the input through unchanged would satisfy
    // the comparisons above.
    EXPECT_NE(alone, input) << "the defaults crush the signal";
}

TEST_P(CrushHostView, TwoInstancesAreIndependent) {
    LoadedPlugin second;
    ASSERT_TRUE(open(second)) << second.error();
    ASSERT_NE(plugin.effect(), second.effect());
    ASSERT_NE(plugin.effect()->object, second.effect()->object);
    // Each instance asked its own host object for the version.
    ASSERT_EQ(second.calls().size(), 1u);
    EXPECT_EQ(second.calls()[0].opcode, vst::audioMasterVersion);

    const float before = second.getParameter(0);
    // Program 3 is selected next and replaces this 0.9, so the case covers both ways of changing a
    // parameter while the other instance has to keep its value.
    plugin.setParameter(0, 0.9f);
    plugin.dispatch(vst::effSetProgram, 0, 3);
    // Bits map to (bits - 1) / 15, as the default of 8 bits at 7/15 shows. Four bits give 3/15 =
    // 0.2.
    EXPECT_FLOAT_EQ(plugin.getParameter(0), 0.2f) << "program 3 sets 4 bits";
    EXPECT_EQ(second.getParameter(0), before);
    EXPECT_EQ(second.dispatch(vst::effGetProgram), 0);

    plugin.close();  // closing one leaves the other working
    EXPECT_EQ(second.effectName().text, "QUARN Crush");
    EXPECT_EQ(second.getParameter(0), before);
    second.setSampleRate(48000.0f);
    second.setBlockSize(64);
    second.resume();
    const testsupport::Stereo input = testsupport::noiseBlock(64, 3);
    std::vector<std::vector<float>> block = {input.ch[0], input.ch[1]};
    ASSERT_TRUE(second.processBlock(block));
    // Output that differs from the input shows that the surviving instance still crushes and does
    // not merely return from the call.
    EXPECT_FALSE(testsupport::sameBits(block[0], input.ch[0]));
}

// A record whose object was cleared: every callback answers 0 and touches
// nothing; effClose among them releases nothing.
TEST_P(CrushHostView, RecordWithoutObjectAnswersZeroToEverything) {
    vst::AEffect* e = plugin.effect();
    // Kept so that the pointer can be put back at the end; without it the instance could not be
    // reached or closed any more.
    void* const object = e->object;
    e->object = nullptr;

    // The range takes in effClose and numbers outside the known opcodes at both ends. The value 1
    // and a writable buffer go with each call, so a handler that ran despite the missing object
    // would have something to act on.
    for (vst::VstInt32 opcode = -1; opcode <= 80; ++opcode) {
        unsigned char buffer[256];
        std::memset(buffer, LoadedPlugin::kCanary, sizeof buffer);
        unsigned char untouched[sizeof buffer];
        std::memcpy(untouched, buffer, sizeof buffer);
        EXPECT_EQ(e->dispatcher(e, opcode, 0, 1, buffer, 1.0f), 0) << "opcode " << opcode;
        EXPECT_EQ(std::memcmp(buffer, untouched, sizeof buffer), 0) << "opcode " << opcode;
    }
    e->setParameter(e, 0, 0.9f);
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);
    std::vector<float> left(16, 7.0f), right(16, 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    // Null inputs are acceptable here because the callback has to return before it touches any
    // channel. The outputs hold 7.0 so that even a write of silence would show.
    e->processReplacing(e, nullptr, outputs, 16);
    EXPECT_EQ(left, std::vector<float>(16, 7.0f));
    EXPECT_EQ(right, std::vector<float>(16, 7.0f));
    // Processing normally asks the host for the time once per block, so a count of zero shows that
    // the call stopped before that step.
    EXPECT_EQ(plugin.countCalls(vst::audioMasterGetTime), 0u);

    e->object = object;  // the instance is intact and closes normally
    EXPECT_EQ(plugin.effectName().text, "QUARN Crush");
    // Still the default, so the 0.9 sent while the object was missing was dropped and not stored
    // for later.
    EXPECT_EQ(bitsOf(plugin.getParameter(0)), bitsOf(7.0f / 15.0f));
}

// --- Texts -----------------------------------------------------------------------

TEST_P(CrushHostView, IdentityTextsStayWithinTheirBounds) {
    struct Row {
        vst::VstInt32 opcode;
        const char* expected;
        std::size_t bound;  // buffer size the interface promises
    };
    const Row table[] = {
        {vst::effGetEffectName, "QUARN Crush", vst::kVstMaxEffectNameLen},
        {vst::effGetVendorString, "QUARN Audio", vst::kVstMaxVendorStrLen},
        {vst::effGetProductString, "QUARN Crush", vst::kVstMaxProductStrLen},
    };
    for (const Row& row : table) {
        SCOPED_TRACE("opcode " + std::to_string(row.opcode));
        const host::TextReply reply = plugin.text(row.opcode);
        EXPECT_EQ(reply.result, 1);
        EXPECT_TRUE(reply.terminated);
        EXPECT_EQ(reply.text, row.expected);
        // The extent counts the bytes that were written. "QUARN Crush" has 11 characters, so 12
        // bytes with the NUL; a larger number means the rest of the buffer was filled too.
        EXPECT_EQ(reply.extent, reply.text.size() + 1) << "bytes written past the NUL";
        EXPECT_LE(reply.extent, row.bound);
        // With no buffer the text is skipped, yet the answer stays 1. Pin queries differ: they
        // answer 0 to a null pointer.
        EXPECT_EQ(plugin.dispatch(row.opcode, 0, 0, nullptr), 1) << "null buffer";
    }
}

TEST_P(CrushHostView, ParametersAfterCreation) {
    struct Row {
        const char* name;
        const char* label;
        const char* display;
        float normalized;
    };
    // The normalized values follow from the displayed ones: 8 bits is (8 - 1) / 15, a factor of 2
    // is (2 - 1) / 63, and the percentages are divided by 100.
    const Row table[] = {
        {"Bits", "bit", "8.0", 7.0f / 15.0f},
        {"Downsample", "x", "2.0", 1.0f / 63.0f},
        {"Tone", "%", "80", 0.8f},
        {"Mix", "%", "100", 1.0f},
    };
    for (vst::VstInt32 i = 0; i < 4; ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(row.name);
        // Exact bits are compared, so a default that was rounded differently on its way through
        // the binding fails here.
        EXPECT_EQ(bitsOf(plugin.getParameter(i)), bitsOf(row.normalized));
        const std::pair<host::TextReply, const char*> texts[] = {
            {plugin.paramName(i), row.name}, {plugin.paramLabel(i), row.label}, {plugin.paramDisplay(i), row.display}};
        for (const auto& [reply, expected] : texts) {
            // Parameter texts answer 0 even when they were written, unlike the identity texts,
            // which answer 1. The buffer is what tells success from a refused index.
            EXPECT_EQ(reply.result, 0);
            EXPECT_EQ(reply.text, expected);
            EXPECT_EQ(reply.extent, reply.text.size() + 1);
        }
    }
    // The nearest invalid index on either side of the valid range 0 to 3.
    for (vst::VstInt32 index : {-1, 4}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(plugin.getParameter(index), 0.0f);
        for (const host::TextReply& reply : {plugin.paramName(index), plugin.paramLabel(index), plugin.paramDisplay(index)}) {
            EXPECT_EQ(reply.result, 0);
            EXPECT_EQ(reply.extent, 0u) << "nothing may be written";
        }
    }
}

TEST_P(CrushHostView, ProgramNames) {
    const char* const names[] = {"Init 8-bit", "12-bit Sampler", "Console Grit", "Broken Radio", "Subtle Dust"};
    for (vst::VstInt32 i = 0; i < 5; ++i) {
        const host::TextReply reply = plugin.programNameIndexed(i);
        EXPECT_EQ(reply.result, 1);
        EXPECT_EQ(reply.text, names[i]);
        EXPECT_EQ(reply.extent, reply.text.size() + 1);
    }
    // A refused index gives result 0 and an untouched buffer, so a host cannot mistake it for a
    // program with an empty name.
    for (vst::VstInt32 index : {-1, 5}) {
        const host::TextReply reply = plugin.programNameIndexed(index);
        EXPECT_EQ(reply.result, 0) << index;
        EXPECT_EQ(reply.extent, 0u) << index;
    }

    EXPECT_EQ(plugin.dispatch(vst::effGetProgram), 0);
    EXPECT_EQ(plugin.programName().text, "Init 8-bit");
    EXPECT_EQ(plugin.dispatch(vst::effSetProgram, 0, 3), 0);
    EXPECT_EQ(plugin.dispatch(vst::effGetProgram), 3);
    const host::TextReply current = plugin.programName();
    // The current program's name answers 0 although the text was written, while the indexed query
    // above answers 1 for the same kind of text.
    EXPECT_EQ(current.result, 0);
    EXPECT_EQ(current.text, "Broken Radio");
}

// --- Capabilities and scalar answers -----------------------------------------------

TEST_P(CrushHostView, CanDoAnswers) {
    struct Row {
        const char* question;
        vst::VstIntPtr answer;
    };
    // By VST convention 1 means yes, -1 means no and 0 means don't know. Matching is
    // case-sensitive: "receiveVstTimeInfo" gets 1, but the same word with a capital R is unknown
    // and gets 0.
    const Row table[] = {
        {"receiveVstEvents", -1}, {"receiveVstMidiEvent", -1}, {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1}, {"receiveVstTimeInfo", 1},   {"bypass", -1},
        {"offline", -1},          {"ReceiveVstTimeInfo", 0},   {"", 0},
        {nullptr, 0},
    };
    for (const Row& row : table) {
        // The null row needs its own label, because a std::string cannot be built from a null
        // pointer.
        SCOPED_TRACE(row.question != nullptr ? std::string("'") + row.question + "'" : "null");
        // -1 must arrive sign-extended to the full VstIntPtr width.
        EXPECT_EQ(plugin.canDo(row.question), row.answer);
    }
}

TEST_P(CrushHostView, ScalarDispatcherAnswers) {
    void* rect = nullptr;
    // A writable array and not a literal, since the dispatcher takes a void pointer. The name sent
    // must have no effect, which the last check of this case confirms.
    char programName[vst::kVstMaxProgNameLen + 1] = "Renamed";
    struct Row {
        const char* what;
        vst::VstInt32 opcode;
        vst::VstIntPtr value;
        void* ptr;
        vst::VstIntPtr answer;
    };
    // The rows run in order on one instance, so an opcode that should be ignored must not disturb
    // the answers after it. A tail size of 1 is the VST way to say there is no tail, as 0 means
    // the plug-in gives no information.
    const Row table[] = {
        {"plug category", vst::effGetPlugCategory, 0, nullptr, vst::kPlugCategEffect},
        {"VST version", vst::effGetVstVersion, 0, nullptr, 2400},
        {"vendor version", vst::effGetVendorVersion, 0, nullptr, 1000},
        {"tail size", vst::effGetTailSize, 0, nullptr, 1},
        {"32-bit precision", vst::effSetProcessPrecision, vst::kVstProcessPrecision32, nullptr, 1},
        {"64-bit precision", vst::effSetProcessPrecision, vst::kVstProcessPrecision64, nullptr, 0},
        {"MIDI input channels", vst::effGetNumMidiInputChannels, 0, nullptr, 0},
        {"MIDI output channels", vst::effGetNumMidiOutputChannels, 0, nullptr, 0},
        {"open", vst::effOpen, 0, nullptr, 0},
        {"set program name", vst::effSetProgramName, 0, programName, 0},
        {"editor rect", vst::effEditGetRect, 0, &rect, 0},
        {"editor open", vst::effEditOpen, 0, nullptr, 0},
        {"idle", vst::effIdle, 0, nullptr, 0},
        {"start process", vst::effStartProcess, 0, nullptr, 0},
        {"opcode 80", 80, 0, nullptr, 0},
        {"negative opcode", -1, 0, nullptr, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(plugin.dispatch(row.opcode, 0, row.value, row.ptr), row.answer);
    }
    EXPECT_EQ(rect, nullptr) << "no editor, so no rectangle";
    EXPECT_EQ(plugin.programName().text, "Init 8-bit") << "program names cannot be changed";
}

TEST_P(CrushHostView, PinPropertiesNameEachChannel) {
    struct Row {
        vst::VstInt32 opcode;
        vst::VstInt32 index;
        const char* label;
        const char* shortLabel;
        vst::VstInt32 flags;
    };
    // The stereo flag sits on the first pin of a pair and tells the host that the next pin belongs
    // to it, so the second pin is just active.
    const Row table[] = {
        {vst::effGetInputProperties, 0, "In 1", "In1", vst::kVstPinIsActive | vst::kVstPinIsStereo},
        {vst::effGetInputProperties, 1, "In 2", "In2", vst::kVstPinIsActive},
        {vst::effGetOutputProperties, 0, "Out 1", "Out1", vst::kVstPinIsActive | vst::kVstPinIsStereo},
        {vst::effGetOutputProperties, 1, "Out 2", "Out2", vst::kVstPinIsActive},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        vst::VstPinProperties expected;
        std::memset(&expected, 0, sizeof expected);  // every byte not named below is zero
        std::snprintf(expected.label, sizeof expected.label, "%s", row.label);
        std::snprintf(expected.shortLabel, sizeof expected.shortLabel, "%s", row.shortLabel);
        expected.flags = row.flags;

        // Starting from the canary makes the byte comparison below strict. "In 1" takes five bytes
        // with its NUL, and the rest of the label has to be cleared by the plug-in, not left as it
        // was.
        auto pin = canaryFilled<vst::VstPinProperties>();
        EXPECT_EQ(plugin.dispatch(row.opcode, row.index, 0, &pin), 1);
        EXPECT_STREQ(pin.label, row.label);
        EXPECT_STREQ(pin.shortLabel, row.shortLabel);
        EXPECT_EQ(pin.flags, row.flags);
        EXPECT_TRUE(sameBytes(pin, expected)) << "stray bytes in the record";
    }
    for (vst::VstInt32 opcode : {vst::effGetInputProperties, vst::effGetOutputProperties}) {
        // Index 2 is the first one past the stereo pair. A refusal has to leave the whole record
        // as the host passed it, not cleared or half filled.
        for (vst::VstInt32 index : {2, -1}) {
            SCOPED_TRACE("opcode " + std::to_string(opcode) + " index " + std::to_string(index));
            auto pin = canaryFilled<vst::VstPinProperties>();
            EXPECT_EQ(plugin.dispatch(opcode, index, 0, &pin), 0);
            EXPECT_TRUE(sameBytes(pin, canaryFilled<vst::VstPinProperties>()));
        }
        EXPECT_EQ(plugin.dispatch(opcode, 0, 0, nullptr), 0);
    }
}

// --- The state chunk -----------------------------------------------------------------

TEST_P(CrushHostView, DefaultChunkIsTheDocumentedLayout) {
    const Bytes& expected = testsupport::crushDefaultChunk();
    // Checks the reference data itself first, so a damaged table is reported as such and not as a
    // difference in the plug-in.
    ASSERT_EQ(expected.size(), 73u);
    EXPECT_EQ(plugin.getChunk(), expected);
    EXPECT_EQ(plugin.getChunk(true), expected) << "a program chunk is the same";
}

TEST_P(CrushHostView, GetChunkWithoutAnAddressSlotAnswersZeroAndKeepsTheBuffer) {
    EXPECT_EQ(plugin.dispatch(vst::effGetChunk, 0, 0, nullptr), 0) << "before any chunk was made";

    void* address = nullptr;
    ASSERT_EQ(plugin.dispatch(vst::effGetChunk, 0, 0, &address), 73);
    ASSERT_NE(address, nullptr);
    // This points into memory the plug-in owns. The copy on the next line is what later reads are
    // compared with.
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    const Bytes first(bytes, bytes + 73);

    // Changes the state so that a chunk built now would differ from the first one. Otherwise a
    // rewrite of the buffer with equal bytes would go unnoticed.
    plugin.setParameter(3, 0.25f);
    EXPECT_EQ(plugin.dispatch(vst::effGetChunk, 0, 0, nullptr), 0);
    // Index 1 asks for a program chunk and index 0 for the bank, so both forms are tried without
    // an address slot.
    EXPECT_EQ(plugin.dispatch(vst::effGetChunk, 1, 0, nullptr), 0);
    EXPECT_EQ(Bytes(bytes, bytes + 73), first) << "the buffer was rewritten";
    // Has to be the last step, since a real request may rewrite or move the buffer, after which
    // `bytes` may no longer be read.
    EXPECT_NE(plugin.getChunk(), first) << "the next chunk holds the change";
}

TEST_P(CrushHostView, ChunkAddressStaysValidUntilTheNextGetChunk) {
    void* address = nullptr;
    const vst::VstIntPtr size = plugin.dispatch(vst::effGetChunk, 0, 0, &address);
    ASSERT_EQ(size, 73);
    ASSERT_NE(address, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    const Bytes copy(bytes, bytes + size);

    // Everything a host may do between taking the address and copying it.
    LoadedPlugin other;
    ASSERT_TRUE(open(other)) << other.error();
    other.setParameter(0, 0.9f);
    // One third has no exact float value, so the bit comparison at the end would expose a chunk
    // that stored the parameters as rounded text.
    other.setParameter(2, 1.0f / 3.0f);
    plugin.setParameter(0, 0.3f);
    plugin.dispatch(vst::effSetProgram, 0, 4);
    const Bytes otherChunk = other.getChunk();
    // Loading a chunk is the likeliest step to reuse the buffer handed out earlier, so it belongs
    // between taking the address and reading it.
    EXPECT_EQ(plugin.setChunk(otherChunk), 1);
    const testsupport::Stereo input = testsupport::noiseBlock(64, 5);
    std::vector<std::vector<float>> block = {input.ch[0], input.ch[1]};
    ASSERT_TRUE(plugin.processBlock(block));

    // The old address is read before the getChunk below, because that call ends the time for which
    // it is valid.
    EXPECT_EQ(Bytes(bytes, bytes + size), copy);
    // The loaded state comes back byte for byte, so neither the parameter change nor the program
    // selected before setChunk leaves a trace in it.
    EXPECT_EQ(plugin.getChunk(), otherChunk);
    for (vst::VstInt32 i = 0; i < 4; ++i) {
        EXPECT_EQ(bitsOf(plugin.getParameter(i)), bitsOf(other.getParameter(i))) << "parameter " << i;
    }
}

// --- Processing ----------------------------------------------------------------------

TEST_P(CrushHostView, AsksForTheTimeOncePerBlockWithTheRequestMask) {
    // Drops the version question recorded while opening, so the count below covers processing
    // alone.
    plugin.clearCalls();
    std::vector<std::vector<float>> block(2, std::vector<float>(32, 0.25f));
    ASSERT_TRUE(plugin.processBlock(block));
    // The first block ran with no time information to give, and the next two get a record. Three
    // blocks must make three calls, so the plug-in neither stops asking after an empty answer nor
    // keeps an earlier one.
    plugin.setTimeInfo(vst::VstTimeInfo{});
    ASSERT_TRUE(plugin.processBlock(block));
    ASSERT_TRUE(plugin.processBlock(block));

    const std::vector<host::HostCall> calls = plugin.calls();
    ASSERT_EQ(calls.size(), 3u) << "nothing else is asked";
    for (const host::HostCall& call : calls) {
        EXPECT_EQ(call.opcode, vst::audioMasterGetTime);
        // By now the record exists and is passed along, unlike the version question during
        // opening, which carries a null effect.
        EXPECT_EQ(call.effect, plugin.effect());
        EXPECT_EQ(call.index, 0);
        // The mask has bits 9 to 13 set: 0x200 + 0x400 + 0x800 + 0x1000 + 0x2000 = 0x3E00. It
        // travels in the value argument, while index, pointer and opt stay zero.
        EXPECT_EQ(call.value, 0x3E00);
        EXPECT_EQ(call.ptr, nullptr);
        EXPECT_EQ(call.opt, 0.0f);
    }
}

}  // namespace
