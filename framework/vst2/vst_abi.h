// Our declarations of the VST 2.4 binary interface: records, callback types
// and constants, written from the published layout facts. Fixed-width types,
// natural alignment; every offset and size is checked below for both the
// 32-bit (ILP32) and the 64-bit (LP64) data model.
//
// The VST binding includes it, and the programs that play a VST 2.4 host (the
// test host, the renderer, the benchmarks, the tests and fuzz targets of
// the module); the core and the effects never do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst {

using VstInt32 = std::int32_t;
using VstIntPtr = std::intptr_t;

// Declared ahead because the callback types below take an AEffect pointer, while the record itself
// holds members of those callback types.
struct AEffect;

using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                          VstIntPtr value, void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                                    VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float value);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// The record that host and plug-in share in memory. Order and width of the fields are the
// contract: inserting or widening one moves everything after it, and the offset checks below then
// stop the build. On LP64 four padding bytes follow magic, so dispatcher sits at 8 instead of 4.
struct AEffect {
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // deprecated accumulating form
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    // Pointer wide, so on LP64 four padding bytes follow flags (56 + 4 = 60) and this field starts
    // at 64; on ILP32 it follows directly at 40.
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // The plug-in's way back from the record to its own object: openInstance stores the Instance
    // here and instanceOf casts it back in the callbacks. It must be set before the host gets the
    // record, since setParameter, getParameter and dispatch do nothing useful while it is null.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    // The binding leaves this null. That agrees with its flags, which omit
    // effFlagsCanDoubleReplacing, and with its answer to effSetProcessPrecision, which accepts
    // 32-bit only.
    AEffectProcessDoubleProc processDoubleReplacing;
    // Tail that fills the record to its full size: 88 + 56 = 144 bytes on ILP32, 136 + 56 = 192 on
    // LP64.
    char future[56];
};

// The generic view of an event. Its first four fields have the same offsets in VstMidiEvent and
// VstMidiSysexEvent, so a reader can test type here before casting to the specific record. Do not
// copy events by sizeof(VstEvent): a sysex event takes 48 bytes on LP64, not 32.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    // The list is longer than its declared type once numEvents exceeds 2. Three events on LP64
    // occupy 16 + 3 * 8 = 40 bytes, while sizeof(VstEvents) is 32, so the size has to come from
    // numEvents.
    VstEvent* events[2];  // really numEvents entries
};

struct VstMidiEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // Plain char may be signed, so convert to an unsigned byte before comparing: a note-on status
    // of 0x90 would otherwise read as -112.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Unlike the short MIDI event, this one keeps its bytes outside the record. Copying the record
// copies only the sysexDump pointer, not the dumpBytes bytes behind it.
struct VstMidiSysexEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    char* sysexDump;
    VstIntPtr resvd2;
};

// Eight doubles come first and six 32-bit integers follow, 64 + 24 = 88 bytes. This order needs no
// padding, so the layout is the same in both data models, even where a 32-bit ABI aligns doubles
// to 4.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    // Holds the kVstTransport state bits together with the Valid bits, which tell the reader which
    // of the fields above the host has filled in.
    VstInt32 flags;
};

// Contains no pointers or pointer-wide integers, so a single layout of 152 bytes serves both data
// models. The flags decide which of the numeric fields a host should read.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[8];
    std::int16_t displayIndex;
    std::int16_t category;
    std::int16_t numParametersInCategory;
    std::int16_t reserved;
    char categoryLabel[24];
    char future[16];
};

struct VstPinProperties {
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};

// A VstEvents record with room for N event pointers: the same layout as
// VstEvents, whose declared array has only 2 entries.
template <int N>
struct VstEventsArray {
    // The fields before the array must repeat those of VstEvents in type and order; otherwise
    // events would start elsewhere and the cast in asEvents would hand out a misread list.
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[N];

    // Gives a view of this same storage, not a copy, so the result lives only as long as this
    // object. Whoever fills the list sets numEvents, which must not exceed N.
    VstEvents* asEvents() { return reinterpret_cast<VstEvents*>(this); }
};

// Dispatcher opcodes (host to plug-in).
enum : VstInt32 {
    // These numbers are part of the binary interface and must not be renumbered; the gaps are
    // intentional as far as the values go, so each new entry needs its explicit number.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Host opcodes (plug-in to host).
enum : VstInt32 {
    // Sent through the audioMasterCallback. Their numbers overlap those of the dispatcher opcodes,
    // so the direction of the call decides the meaning: 1 is effClose towards the plug-in but
    // audioMasterVersion towards the host.
    audioMasterAutomate = 0,
    // The binding asks this with a null effect, before any record exists, and gives up creation
    // when the answer is 0.
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Flags and constants.
enum : VstInt32 {
    // Bits for AEffect::flags. The groups in this enum share one type and reuse values, for
    // example effFlagsHasEditor, kVstMidiType and kVstPinIsActive are all 1, so the compiler does
    // not notice a constant used in the wrong field.
    effFlagsHasEditor = 1,
    effFlagsCanReplacing = 16,
    effFlagsProgramChunks = 32,
    effFlagsIsSynth = 256,
    effFlagsNoSoundInStop = 512,
    effFlagsCanDoubleReplacing = 4096,

    // Values of the type field at the start of an event record; they select which record to cast
    // to.
    kVstMidiType = 1,
    kVstSysExType = 6,

    // Bits of VstTimeInfo::flags: those up to 8 describe the transport, those from 256 upwards
    // mark fields as valid.
    kVstTransportChanged = 1,
    kVstTransportPlaying = 2,
    kVstTransportCycleActive = 4,
    kVstTransportRecording = 8,
    kVstNanosValid = 256,
    kVstPpqPosValid = 512,
    kVstTempoValid = 1024,
    kVstBarsValid = 2048,
    kVstCyclePosValid = 4096,
    kVstTimeSigValid = 8192,
    kVstSmpteValid = 16384,
    kVstClockValid = 32768,
    // The sum of the position, tempo, bar, cycle and time signature bits: 512 + 1024 + 2048 + 4096
    // + 8192 = 15872 = 0x3E00. Nanoseconds, SMPTE and clock are left out.
    kTimeRequestMask = 0x3E00,

    kVstPinIsActive = 1,
    kVstPinIsStereo = 2,
    kVstPinUseSpeaker = 4,

    kVstParameterIsSwitch = 1,
    kVstParameterUsesIntegerMinMax = 2,
    kVstParameterUsesFloatStep = 4,
    kVstParameterUsesIntStep = 8,

    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,

    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,

    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,

    kVstVersion = 2400,
    kEffectMagic = 0x56737450,  // 'VstP'
};

// Layout checks: {ILP32, LP64} offsets and sizes.
namespace abi_check {
// Pointer width alone selects the expected column in the checks.
constexpr bool kLp64 = sizeof(void*) == 8;
// For example, pick(4, 8) is 8 in a 64-bit build and 4 in a 32-bit one.
constexpr std::size_t pick(std::size_t ilp32, std::size_t lp64) { return kLp64 ? lp64 : ilp32; }
}  // namespace abi_check

// Without this, pick would treat any other pointer width as ILP32.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "unsupported pointer width");
static_assert(sizeof(VstIntPtr) == sizeof(void*), "VstIntPtr must be pointer wide");
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE float widths expected");

#define VST_ABI_CHECK(rec, field, o32, o64) \
    static_assert(offsetof(rec, field) == abi_check::pick(o32, o64), #rec "." #field " offset")
// Catches what offsets cannot: a changed last field or different padding at the end.
#define VST_ABI_SIZE(rec, s32, s64) \
    static_assert(sizeof(rec) == abi_check::pick(s32, s64), #rec " size")

VST_ABI_CHECK(AEffect, magic, 0, 0);
VST_ABI_CHECK(AEffect, dispatcher, 4, 8);
VST_ABI_CHECK(AEffect, process, 8, 16);
VST_ABI_CHECK(AEffect, setParameter, 12, 24);
VST_ABI_CHECK(AEffect, getParameter, 16, 32);
VST_ABI_CHECK(AEffect, numPrograms, 20, 40);
VST_ABI_CHECK(AEffect, numParams, 24, 44);
VST_ABI_CHECK(AEffect, numInputs, 28, 48);
VST_ABI_CHECK(AEffect, numOutputs, 32, 52);
VST_ABI_CHECK(AEffect, flags, 36, 56);
VST_ABI_CHECK(AEffect, resvd1, 40, 64);
VST_ABI_CHECK(AEffect, resvd2, 44, 72);
VST_ABI_CHECK(AEffect, initialDelay, 48, 80);
VST_ABI_CHECK(AEffect, realQualities, 52, 84);
VST_ABI_CHECK(AEffect, offQualities, 56, 88);
VST_ABI_CHECK(AEffect, ioRatio, 60, 92);
VST_ABI_CHECK(AEffect, object, 64, 96);
VST_ABI_CHECK(AEffect, user, 68, 104);
VST_ABI_CHECK(AEffect, uniqueID, 72, 112);
VST_ABI_CHECK(AEffect, version, 76, 116);
VST_ABI_CHECK(AEffect, processReplacing, 80, 120);
VST_ABI_CHECK(AEffect, processDoubleReplacing, 84, 128);
VST_ABI_CHECK(AEffect, future, 88, 136);
VST_ABI_SIZE(AEffect, 144, 192);

VST_ABI_CHECK(VstEvent, type, 0, 0);
VST_ABI_CHECK(VstEvent, byteSize, 4, 4);
VST_ABI_CHECK(VstEvent, deltaFrames, 8, 8);
VST_ABI_CHECK(VstEvent, flags, 12, 12);
VST_ABI_CHECK(VstEvent, data, 16, 16);
VST_ABI_SIZE(VstEvent, 32, 32);

// The size covers the two declared entries only: 8 + 2 * 4 = 16 and 16 + 2 * 8 = 32.
VST_ABI_CHECK(VstEvents, numEvents, 0, 0);
VST_ABI_CHECK(VstEvents, reserved, 4, 8);
VST_ABI_CHECK(VstEvents, events, 8, 16);
VST_ABI_SIZE(VstEvents, 16, 32);

VST_ABI_CHECK(VstMidiEvent, type, 0, 0);
VST_ABI_CHECK(VstMidiEvent, byteSize, 4, 4);
VST_ABI_CHECK(VstMidiEvent, deltaFrames, 8, 8);
VST_ABI_CHECK(VstMidiEvent, flags, 12, 12);
VST_ABI_CHECK(VstMidiEvent, noteLength, 16, 16);
VST_ABI_CHECK(VstMidiEvent, noteOffset, 20, 20);
VST_ABI_CHECK(VstMidiEvent, midiData, 24, 24);
VST_ABI_CHECK(VstMidiEvent, detune, 28, 28);
VST_ABI_CHECK(VstMidiEvent, noteOffVelocity, 29, 29);
VST_ABI_CHECK(VstMidiEvent, reserved1, 30, 30);
VST_ABI_CHECK(VstMidiEvent, reserved2, 31, 31);
VST_ABI_SIZE(VstMidiEvent, 32, 32);

VST_ABI_CHECK(VstMidiSysexEvent, type, 0, 0);
VST_ABI_CHECK(VstMidiSysexEvent, byteSize, 4, 4);
VST_ABI_CHECK(VstMidiSysexEvent, deltaFrames, 8, 8);
VST_ABI_CHECK(VstMidiSysexEvent, flags, 12, 12);
VST_ABI_CHECK(VstMidiSysexEvent, dumpBytes, 16, 16);
// The columns part here: dumpBytes ends at 20, and LP64 pads to 24 to align the pointer-wide
// field.
VST_ABI_CHECK(VstMidiSysexEvent, resvd1, 20, 24);
VST_ABI_CHECK(VstMidiSysexEvent, sysexDump, 24, 32);
VST_ABI_CHECK(VstMidiSysexEvent, resvd2, 28, 40);
VST_ABI_SIZE(VstMidiSysexEvent, 32, 48);

VST_ABI_CHECK(VstTimeInfo, samplePos, 0, 0);
VST_ABI_CHECK(VstTimeInfo, sampleRate, 8, 8);
VST_ABI_CHECK(VstTimeInfo, nanoSeconds, 16, 16);
VST_ABI_CHECK(VstTimeInfo, ppqPos, 24, 24);
VST_ABI_CHECK(VstTimeInfo, tempo, 32, 32);
VST_ABI_CHECK(VstTimeInfo, barStartPos, 40, 40);
VST_ABI_CHECK(VstTimeInfo, cycleStartPos, 48, 48);
VST_ABI_CHECK(VstTimeInfo, cycleEndPos, 56, 56);
VST_ABI_CHECK(VstTimeInfo, timeSigNumerator, 64, 64);
VST_ABI_CHECK(VstTimeInfo, timeSigDenominator, 68, 68);
VST_ABI_CHECK(VstTimeInfo, smpteOffset, 72, 72);
VST_ABI_CHECK(VstTimeInfo, smpteFrameRate, 76, 76);
VST_ABI_CHECK(VstTimeInfo, samplesToNextClock, 80, 80);
VST_ABI_CHECK(VstTimeInfo, flags, 84, 84);
VST_ABI_SIZE(VstTimeInfo, 88, 88);

VST_ABI_CHECK(VstParameterProperties, stepFloat, 0, 0);
VST_ABI_CHECK(VstParameterProperties, smallStepFloat, 4, 4);
VST_ABI_CHECK(VstParameterProperties, largeStepFloat, 8, 8);
VST_ABI_CHECK(VstParameterProperties, label, 12, 12);
VST_ABI_CHECK(VstParameterProperties, flags, 76, 76);
VST_ABI_CHECK(VstParameterProperties, minInteger, 80, 80);
VST_ABI_CHECK(VstParameterProperties, maxInteger, 84, 84);
VST_ABI_CHECK(VstParameterProperties, stepInteger, 88, 88);
VST_ABI_CHECK(VstParameterProperties, largeStepInteger, 92, 92);
VST_ABI_CHECK(VstParameterProperties, shortLabel, 96, 96);
VST_ABI_CHECK(VstParameterProperties, displayIndex, 104, 104);
VST_ABI_CHECK(VstParameterProperties, category, 106, 106);
VST_ABI_CHECK(VstParameterProperties, numParametersInCategory, 108, 108);
VST_ABI_CHECK(VstParameterProperties, reserved, 110, 110);
VST_ABI_CHECK(VstParameterProperties, categoryLabel, 112, 112);
VST_ABI_CHECK(VstParameterProperties, future, 136, 136);
VST_ABI_SIZE(VstParameterProperties, 152, 152);

VST_ABI_CHECK(VstPinProperties, label, 0, 0);
VST_ABI_CHECK(VstPinProperties, flags, 64, 64);
VST_ABI_CHECK(VstPinProperties, arrangementType, 68, 68);
VST_ABI_CHECK(VstPinProperties, shortLabel, 72, 72);
VST_ABI_CHECK(VstPinProperties, future, 80, 80);
VST_ABI_SIZE(VstPinProperties, 128, 128);

// The offset of events does not depend on N, so checking one size is enough for the template.
static_assert(offsetof(VstEventsArray<1024>, events) == offsetof(VstEvents, events),
              "VstEventsArray must match VstEvents");

#undef VST_ABI_CHECK
#undef VST_ABI_SIZE

}  // namespace vst
