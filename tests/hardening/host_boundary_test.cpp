// Every entry point of every binding, as a host with its own floating-point
// environment calls it: each rounding mode, flush-to-zero/denormals-are-zero
// set or clear, and (x86-64) invalid, divide-by-zero and overflow unmasked,
// with hostile values (NaNs, infinities, huge and subnormal numbers) where
// the entry takes one. No call may trap, everything observable afterwards
// (answers, texts, stored values, state, the next block's output) must be
// bit-identical to the run in the default environment, and the host's
// control register must be unchanged after every call. Through the loaded
// modules of all three formats.
#include "clap_host.h"
#include "fp_environment.h"
#include "in_process.h"
#include "lv2_host.h"
#include "quarn_crush.h"
#include "recording_effect.h"
#include "signals.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Fp = mpc::ScopedFpEnvironment;

// --- The host's environment -------------------------------------------------------

struct HostEnvironment {
    // The name goes into the failure trace, so it has to tell one environment from the next.
    std::string name;
    int rounding;
    bool flush;     // flush-to-zero (and denormals-are-zero on x86-64) set
    int unmasked;   // exceptions the host unmasked (x86-64)
};

// Builds the full cross product: four rounding modes by flush off and on by masked and unmasked,
// so 16 environments on x86-64 and 8 elsewhere. The first one, to nearest with no flush and
// nothing unmasked, asks for the usual defaults, so a mismatch there points to a scenario that
// does not repeat rather than to the environment.
std::vector<HostEnvironment> hostEnvironments() {
    const std::pair<const char*, int> modes[] = {
        {"to nearest", FE_TONEAREST}, {"toward zero", FE_TOWARDZERO}, {"upward", FE_UPWARD}, {"downward", FE_DOWNWARD}};
    std::vector<HostEnvironment> all;
    for (const auto& [name, mode] : modes) {
        for (const bool flush : {false, true}) {
#if defined(__x86_64__)
            for (const int unmasked : {0, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW}) {
                all.push_back({std::string(name) + (flush ? ", flush" : "") + (unmasked ? ", unmasked" : ""), mode,
                               flush, unmasked});
            }
#else
            all.push_back({std::string(name) + (flush ? ", flush" : ""), mode, flush, 0});
#endif
        }
    }
    return all;
}

// The host's environment for a scope; the test's own comes back after it.
class InHostEnvironment {
public:
    // The word is read before anything is changed, so the destructor can put rounding, flush bits
    // and exception masks of that register back with a single write.
    explicit InHostEnvironment(const HostEnvironment& e) : saved_(Fp::read()) {
        std::fesetround(e.rounding);
        if (e.flush) {
#if defined(__x86_64__)
            // The two bits cover different ends of an operation: flush-to-zero turns subnormal
            // results into zero, denormals-are-zero does so with subnormal operands.
            Fp::write(Fp::read() | Fp::kFlushBit | Fp::kDenormalsAreZeroBit);
#else
            Fp::write(Fp::read() | Fp::kFlushBit);
#endif
        }
#if defined(__x86_64__)
        // Flags left by earlier arithmetic must go before the unmasking: on the x87 unit, a flag
        // that is already set when its exception is unmasked traps at the next floating-point
        // instruction, which would blame the wrong code.
        std::feclearexcept(FE_ALL_EXCEPT);
        if (e.unmasked != 0) feenableexcept(e.unmasked);
#endif
    }
    ~InHostEnvironment() { Fp::write(saved_); }
    InHostEnvironment(const InHostEnvironment&) = delete;
    InHostEnvironment& operator=(const InHostEnvironment&) = delete;

private:
    Fp::Word saved_;
};

// --- Host values --------------------------------------------------------------------

// One value a host may hand over, in each width. Made in the default
// environment: the test itself must not trap narrowing it.
struct HostValue {
    std::string name;
    double d;
    float f;
    std::string text;  // for text entry
};

// Copies the bits instead of converting, so a signalling NaN pattern is built without arithmetic
// on it. The overload is chosen by the width of the argument, which is why the table spells out
// std::uint64_t and std::uint32_t.
double fromBits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
float fromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The two NaN rows are complete as written. The other rows give only the double; their zero float
// and empty text are placeholders that the loop below replaces, while the infinities keep the text
// they came with.
std::vector<HostValue> hostValues() {
    const double inf = std::numeric_limits<double>::infinity();
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    std::vector<HostValue> values = {
        {"signalling NaN", fromBits(std::uint64_t{0x7FF4000000000000}), fromBits(std::uint32_t{0x7FA00000}), "nan"},
        {"quiet NaN", qnan, std::numeric_limits<float>::quiet_NaN(), "-nan"},
        {"+inf", inf, 0, "inf"},
        {"-inf", -inf, 0, "-inf"},
        {"1e300", 1e300, 0, ""},
        {"-1e300", -1e300, 0, ""},
        {"DBL_MAX", std::numeric_limits<double>::max(), 0, ""},
        {"1e39", 1e39, 0, ""},
        {"-3.5e38", -3.5e38, 0, ""},
        {"double subnormal", 1e-310, 0, ""},
        {"float subnormal", 1e-40, 0, ""},
        {"-float subnormal", -3e-42, 0, ""},
        {"0.3", 0.3, 0, ""},
        {"0.77", 0.77, 0, ""},
        {"12.5", 12.5, 0, ""},
    };
    // Starts at 2 to leave the NaN rows alone: narrowing the signalling double would give a quiet
    // float NaN, and the float pattern in the table would be lost.
    for (std::size_t i = 2; i < values.size(); ++i) {
        values[i].f = static_cast<float>(values[i].d);  // infinities where the float range ends
        if (values[i].text.empty()) {
            char text[64];
            // Seventeen significant digits are enough to get the same double back from the text,
            // so the text entry points see the same number as the numeric ones. 0.3, for example,
            // becomes 0.29999999999999999.
            std::snprintf(text, sizeof text, "%.17g", values[i].d);
            values[i].text = text;
        }
    }
    return values;
}

// --- What a scenario shows ------------------------------------------------------------

// Everything observable, as bits, and whether the host's register survived
// every call.
struct Record {
    // Filled in call order with no labels, so two records are comparable only if the scenario adds
    // its items in the same sequence in both runs.
    std::vector<std::uint64_t> items;
    std::vector<std::string> texts;
    // Counts the calls after which the register differed, so zero is the only passing result.
    int changedRegister = 0;

    // The overloads take exactly 64-bit integers, floats and doubles. A bool, int or byte would be
    // ambiguous between them, hence the casts and std::uint64_t{...} at the callers.
    void add(std::uint64_t item) { items.push_back(item); }
    // Bits rather than values, because == would treat equal NaNs as different and +0 and -0 as the
    // same.
    void add(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        items.push_back(bits);
    }
    void add(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        items.push_back(bits);
    }
    void add(const std::vector<std::vector<float>>& channels) {
        for (const auto& channel : channels) {
            for (const float f : channel) add(f);
        }
    }
    // Runs one host call and checks that the register (on x86-64 the x87
    // control word too) is the host's afterwards.
    template <class Call>
    auto call(Call&& c) {
        // The check sits in a destructor so that one template serves calls with and without a
        // result: the return value is built first, then the register is read, before the caller
        // does any arithmetic of its own. The whole word is compared, not just its control bits.
        struct Check {
            Record& record;
            Fp::Word before = Fp::read();
#if defined(__x86_64__)
            Fp::X87Word x87Before = Fp::readX87();
            // The two comparisons are joined by || before the addition, so a call that disturbs
            // both registers still counts once.
            ~Check() { record.changedRegister += Fp::read() != before || Fp::readX87() != x87Before; }
#else
            ~Check() { record.changedRegister += Fp::read() != before; }
#endif
        } check{*this};
        return c();
    }
};

constexpr std::uint32_t kFrames = 64;
constexpr double kRate = 44100.0;

// The arguments are fixed because every run of a scenario has to start from the same samples for
// its bits to be compared.
std::vector<std::vector<float>> testInput() {
    const testsupport::Stereo s = testsupport::noiseBlock(kFrames, 5);
    return {s.ch[0], s.ch[1]};
}

// The input with the value at a few frames of each channel.
std::vector<std::vector<float>> inputWith(float value) {
    std::vector<std::vector<float>> in = testInput();
    for (auto& channel : in) {
        // All three positions lie in the first half of the 64 frames, so frames 32 to 63 show how
        // the processing goes on after the value has passed. A smaller kFrames must stay above 31.
        for (const std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{31}}) channel[at] = value;
    }
    return in;
}

// Counted on an effect linked into the test, not asked of the module. The static is initialised at
// first use, which falls in a reference run and so outside the host environments.
std::int32_t crushParameters() {
    static const std::int32_t count = quarn::QUARNCrush().numParameters();
    return count;
}

const char* modulePath(const char* variable) {
    const char* path = std::getenv(variable);
    return path != nullptr ? path : "";
}

// --- VST 2.4 ---------------------------------------------------------------------------

void vstObserve(Record& r, host::LoadedPlugin& p, std::vector<std::vector<float>> io) {
    // The block is taken by value because processBlock writes its output over the input; what is
    // recorded after the call is the output. Parameters are read after the block, so they include
    // whatever the processing did to them.
    r.call([&] { return p.resume(); });
    r.add(static_cast<std::uint64_t>(r.call([&] { return p.processBlock(io); })));
    r.add(io);
    for (std::int32_t i = 0; i < crushParameters(); ++i) {
        r.add(r.call([&] { return p.getParameter(i); }));
        r.texts.push_back(r.call([&] { return p.text(vst::effGetParamDisplay, i).text; }));
    }
    // The size is enough here; vstState compares the chunk byte by byte.
    r.add(static_cast<std::uint64_t>(r.call([&] { return p.getChunk(); }).size()));
}

// Each scenario opens its own instance, so nothing carries over from one environment to the next.
// When this fails the scenario returns without recording anything, and the test stops at its check
// for an empty reference.
bool vstOpen(Record& r, host::LoadedPlugin& p) {
    const bool opened = r.call([&] { return p.open(modulePath("CRUSH_PLUGIN")); });
    EXPECT_TRUE(opened) << p.error();
    return opened;
}

void vstSampleRate(Record& r, const HostValue& v) {
    host::LoadedPlugin p;
    if (!vstOpen(r, p)) return;
    r.call([&] { return p.dispatch(vst::effSetSampleRate, 0, 0, nullptr, v.f); });
    vstObserve(r, p, testInput());
}

void vstSetParameter(Record& r, const HostValue& v) {
    host::LoadedPlugin p;
    if (!vstOpen(r, p)) return;
    // The value goes in as it is, without being brought into the normalized range first: coping
    // with that is the module's part.
    for (std::int32_t i = 0; i < crushParameters(); ++i) r.call([&] { return p.setParameter(i, v.f); });
    vstObserve(r, p, testInput());
}

void vstTextEntry(Record& r, const HostValue& v) {
    host::LoadedPlugin p;
    if (!vstOpen(r, p)) return;
    for (std::int32_t i = 0; i < crushParameters(); ++i) {
        // The dispatcher takes a writable pointer, so each parameter gets a new copy and cannot
        // see what an earlier call may have written into the text.
        std::string text = v.text;
        r.add(static_cast<std::uint64_t>(
            r.call([&] { return p.dispatch(vst::effString2Parameter, i, 0, text.data()); })));
    }
    vstObserve(r, p, testInput());
}

void vstProcess(Record& r, const HostValue& v) {
    host::LoadedPlugin p;
    if (!vstOpen(r, p)) return;
    vstObserve(r, p, inputWith(v.f));
    vstObserve(r, p, testInput());  // and the state it left
}

void vstState(Record& r, const HostValue& v) {
    host::LoadedPlugin p;
    if (!vstOpen(r, p)) return;
    r.call([&] { return p.setParameter(0, v.f); });
    r.call([&] { return p.dispatch(vst::effSetProgram, 0, 3); });
    const std::vector<std::uint8_t> chunk = r.call([&] { return p.getChunk(); });
    // Every byte is recorded before the chunk is handed back, so a stored value that differs in a
    // single bit shows up even if the output that follows happens to agree.
    for (const std::uint8_t b : chunk) r.add(std::uint64_t{b});
    r.add(static_cast<std::uint64_t>(r.call([&] { return p.setChunk(chunk); })));
    vstObserve(r, p, testInput());
}

// --- LV2 -------------------------------------------------------------------------------

constexpr std::uint32_t kFirstControl = 4;  // in L, in R, out L, out R, then the controls

// The port buffers live next to the plugin because connect hands over bare pointers: the storage
// must stay where it is for as long as run may use it. Anything that reallocates a buffer has to
// connect its port again.
struct Lv2Run {
    host::Lv2Plugin plugin;
    std::vector<std::vector<float>> in = testInput();
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(2, std::vector<float>(kFrames));
    std::vector<float> controls;

    bool open(Record& r, double rate) {
        const bool opened = r.call([&] { return plugin.open(modulePath("CRUSH_LV2"), "urn:quarn:crush", rate); });
        // The answer is recorded and not asserted, because refusing a hostile sample rate is a
        // legitimate outcome. It only has to be the same in each environment, and the recorded 0
        // keeps the reference from being empty.
        r.add(std::uint64_t{opened});
        if (!opened) return false;
        const quarn::QUARNCrush crush;
        for (std::int32_t i = 0; i < crush.numParameters(); ++i) controls.push_back(crush.parameterInfo(i).defaultValue);
        for (std::uint32_t c = 0; c < 2; ++c) {
            plugin.connect(c, in[c].data());
            plugin.connect(2 + c, out[c].data());
        }
        // Connected only after the loop above has added the last control, since push_back may move
        // the vector and leave earlier addresses dangling. Control i is port 4 + i, so the first
        // one is port 4.
        for (std::uint32_t i = 0; i < controls.size(); ++i) plugin.connect(kFirstControl + i, &controls[i]);
        r.call([&] { plugin.activate(); });
        return true;
    }
    void observe(Record& r) {
        r.call([&] { plugin.run(kFrames); });
        r.add(out);
    }
};

void lv2Instantiate(Record& r, const HostValue& v) {
    Lv2Run run;
    if (run.open(r, v.d)) run.observe(r);
}

void lv2Controls(Record& r, const HostValue& v) {
    Lv2Run run;
    if (!run.open(r, kRate)) return;
    // Writes through the storage that is already connected, so no port has to be connected again.
    for (float& c : run.controls) c = v.f;
    run.observe(r);
    // The second block runs with the same controls and shows the state that the first one left
    // behind.
    run.observe(r);
}

void lv2Process(Record& r, const HostValue& v) {
    Lv2Run run;
    if (!run.open(r, kRate)) return;
    run.in = inputWith(v.f);
    // The assignment above gave the channels new storage, so the input ports still point at the
    // old buffers and must be connected again before the next run. The same holds after the
    // assignment of testInput() below.
    for (std::uint32_t c = 0; c < 2; ++c) run.plugin.connect(c, run.in[c].data());
    run.observe(r);
    run.in = testInput();
    for (std::uint32_t c = 0; c < 2; ++c) run.plugin.connect(c, run.in[c].data());
    run.observe(r);
}

void lv2State(Record& r, const HostValue&) {
    Lv2Run run;
    if (!run.open(r, kRate)) return;
    std::vector<host::StateProperty> properties;
    // Saves and restores on the same instance; both answers are recorded, and the block afterwards
    // shows what the restored state sounds like.
    r.add(std::uint64_t{r.call([&] { return run.plugin.saveState(properties); })});
    r.add(std::uint64_t{r.call([&] { return run.plugin.restoreState(properties); })});
    run.observe(r);
}

// --- CLAP ------------------------------------------------------------------------------

struct ClapRun {
    host::ClapPlugin plugin;

    bool open(Record& r, double rate) {
        const bool opened = r.call([&] { return plugin.open(modulePath("CRUSH_CLAP")); });
        EXPECT_TRUE(opened) << plugin.error();
        if (!opened) return false;
        const bool active = r.call([&] { return plugin.activate(rate, 1, 4096); });
        // Recorded before the early return, so a refused rate is compared as an answer, while a
        // module that does not open is a test failure.
        r.add(std::uint64_t{active});
        // The && keeps the order CLAP demands: processing may be started only on an active plugin.
        // The 64-frame blocks lie within the 1 to 4096 frames announced above.
        return active && r.call([&] { return plugin.startProcessing(); });
    }
    void observe(Record& r, const host::EventQueue* events = nullptr,
                 std::vector<std::vector<float>> in = testInput()) {
        std::vector<std::vector<float>> out;
        r.add(static_cast<std::uint64_t>(r.call([&] { return plugin.process(in, out, events); })));
        r.add(out);
        values(r);
    }
    void values(Record& r) {
        const std::uint32_t count = r.call([&] { return plugin.paramCount(); });
        for (std::uint32_t i = 0; i < count; ++i) {
            const clap::clap_id id = r.call([&] { return plugin.paramId(i); });
            // Set to zero so that the item recorded below is defined even when the query fails
            // without writing a value.
            double value = 0;
            r.add(std::uint64_t{r.call([&] { return plugin.paramValue(id, value); })});
            r.add(value);
        }
    }
    // These queries are not wrapped in Record::call, so the register is not checked here; values()
    // makes the same ones with the check.
    std::vector<clap::clap_id> ids() const {
        std::vector<clap::clap_id> all;
        for (std::uint32_t i = 0; i < plugin.paramCount(); ++i) all.push_back(plugin.paramId(i));
        return all;
    }
    host::EventQueue eventsOf(double value) const {
        host::EventQueue events;
        std::uint32_t time = 3;
        // The time is advanced before it is used, giving 12, 21, 30 and so on, in the ascending
        // order CLAP requires of an event list. The sixth parameter lands on frame 57; a seventh
        // would get 66, past the end of a 64-frame block.
        for (const clap::clap_id id : ids()) events.push(host::EventQueue::paramValue(time += 9, id, value));
        return events;
    }
};

void clapActivate(Record& r, const HostValue& v) {
    ClapRun run;
    if (run.open(r, v.d)) run.observe(r);
}

void clapParamEvents(Record& r, const HostValue& v) {
    ClapRun run;
    if (!run.open(r, kRate)) return;
    const host::EventQueue events = run.eventsOf(v.d);
    run.observe(r, &events);
    // No events this time, so the block and the values after it show what the plugin kept of the
    // ones before.
    run.observe(r);
}

void clapFlush(Record& r, const HostValue& v) {
    ClapRun run;
    if (!run.open(r, kRate)) return;
    const host::EventQueue events = run.eventsOf(v.d);
    // The values arrive outside a process call here; the block that follows has no events of its
    // own and shows their effect.
    r.call([&] { run.plugin.flush(events); });
    run.observe(r);
}

void clapTexts(Record& r, const HostValue& v) {
    ClapRun run;
    if (!run.open(r, kRate)) return;
    for (const clap::clap_id id : run.ids()) {
        std::string text;
        // Both directions are tried on each parameter, and the success answers are recorded along
        // with the results, because refusing a NaN or an unreadable text is also behaviour that
        // must not depend on the environment.
        r.add(std::uint64_t{r.call([&] { return run.plugin.valueToText(id, v.d, text); })});
        r.texts.push_back(text);
        double value = 0;
        r.add(std::uint64_t{r.call([&] { return run.plugin.textToValue(id, v.text.c_str(), value); })});
        r.add(value);
    }
    run.values(r);
}

void clapProcess(Record& r, const HostValue& v) {
    ClapRun run;
    if (!run.open(r, kRate)) return;
    run.observe(r, nullptr, inputWith(v.f));
    // Unlike vstProcess, which resumes before each block, this goes straight on, so any signal
    // state left by the hostile samples reaches the second block.
    run.observe(r);
}

void clapState(Record& r, const HostValue& v) {
    ClapRun run;
    if (!run.open(r, kRate)) return;
    const host::EventQueue events = run.eventsOf(v.d);
    // The value is put into the parameters first, so the saved bytes contain what the plugin made
    // of it, and loading them takes that back in.
    r.call([&] { run.plugin.flush(events); });
    std::vector<std::uint8_t> state;
    r.add(std::uint64_t{r.call([&] { return run.plugin.saveState(state); })});
    for (const std::uint8_t b : state) r.add(std::uint64_t{b});
    r.add(std::uint64_t{r.call([&] { return run.plugin.loadState(state); })});
    run.observe(r);
}

void clapPresetLoad(Record& r, const HostValue&) {
    ClapRun run;
    if (!run.open(r, kRate)) return;
    r.add(std::uint64_t{r.call([&] { return run.plugin.loadPreset(clap::kPresetLocationPlugin, nullptr, "3"); })});
    run.observe(r);
    r.add(static_cast<std::uint64_t>(r.call([&] { return run.plugin.remoteControlPages(); }).size()));
}

// --- The table -------------------------------------------------------------------------

struct Entry {
    const char* name;
    void (*run)(Record&, const HostValue&);
    // False for scenarios that ignore the value; they run once per environment instead of once for
    // each value too.
    bool takesValue;
};

// The names also become test names with everything but letters and digits removed, so they must
// still differ after that.
const Entry kEntries[] = {
    {"VST 2.4 VSTPluginMain, effSetSampleRate, the dispatcher", &vstSampleRate, true},
    {"VST 2.4 setParameter", &vstSetParameter, true},
    {"VST 2.4 effString2Parameter", &vstTextEntry, true},
    {"VST 2.4 processReplacing", &vstProcess, true},
    {"VST 2.4 effSetProgram, effGetChunk, effSetChunk", &vstState, true},
    {"LV2 instantiate, activate, run", &lv2Instantiate, true},
    {"LV2 run with control values", &lv2Controls, true},
    {"LV2 run with the value in the input", &lv2Process, true},
    {"LV2 state interface", &lv2State, false},
    {"CLAP create, activate, process", &clapActivate, true},
    {"CLAP process with parameter events", &clapParamEvents, true},
    {"CLAP params flush", &clapFlush, true},
    {"CLAP value_to_text, text_to_value", &clapTexts, true},
    {"CLAP process with the value in the input", &clapProcess, true},
    {"CLAP state save and load", &clapState, true},
    {"CLAP preset load, remote controls", &clapPresetLoad, false},
};

// The three modules, each loaded once for the whole program, so that each
// scenario's open and close only count references.
bool haveModules() {
    // The handles are not closed, which keeps the modules mapped. Their static initialisers
    // therefore run here, in the test's own environment, and not in the middle of a scenario with
    // exceptions unmasked.
    static const bool loaded = [] {
        for (const char* variable : {"CRUSH_PLUGIN", "CRUSH_LV2", "CRUSH_CLAP"}) {
            const char* path = std::getenv(variable);
            if (path == nullptr || ::dlopen(path, RTLD_NOW | RTLD_LOCAL) == nullptr) return false;
        }
        return true;
    }();
    return loaded;
}

class HostBoundary : public ::testing::TestWithParam<Entry> {
protected:
    void SetUp() override {
        if (!haveModules()) GTEST_SKIP() << "CRUSH_PLUGIN, CRUSH_LV2 or CRUSH_CLAP not set or not loadable";
    }
};

TEST_P(HostBoundary, NoTrapSameBitsAndTheHostsRegisterBack) {
    const Entry& entry = GetParam();
    std::vector<HostValue> values = hostValues();
    // The remaining value is only a placeholder for the signature and the trace.
    if (!entry.takesValue) values.resize(1);
    const std::vector<HostEnvironment> environments = hostEnvironments();
    // On x86-64 this makes 15 values by 16 environments, 240 runs for an entry that takes a value,
    // plus one reference for each value.
    for (const HostValue& value : values) {
        Record reference;
        entry.run(reference, value);
        // Two empty records would compare equal, so a scenario that recorded nothing must fail
        // here.
        ASSERT_FALSE(reference.items.empty());
        for (const HostEnvironment& environment : environments) {
            SCOPED_TRACE(value.name + ", " + environment.name);
            Record record;
            {
                // Confined to this block so that the scenario, including opening and closing the
                // module, runs in the host's environment while the comparisons and their messages
                // run in the test's own.
                InHostEnvironment host(environment);
                entry.run(record, value);
            }
            EXPECT_EQ(record.changedRegister, 0);
            // Compared inside EXPECT_TRUE so that a mismatch reports the trace and not the full
            // vectors; the texts are few enough to print.
            EXPECT_TRUE(record.items == reference.items);
            EXPECT_EQ(record.texts, reference.texts);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, HostBoundary, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<Entry>& info) {
                             std::string name;
                             // Test names must not contain spaces or punctuation: "LV2 state
                             // interface" becomes LV2stateinterface.
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// --- The VST 2.4 host callback, from inside -----------------------------------------

// What the plug-in's thread runs in while it calls the host.
struct InsideCallback {
    // Needed only when selectAtTime is used; the tests that just read the register leave it null.
    host::LoadedPlugin* plugin = nullptr;
    Fp::Word atTime = 0;
    Fp::Word atEvents = 0;
    int times = 0;
    // The count starts at 0, so the default of -1 matches no query.
    int selectAtTime = -1;  // the time query of this block selects program 3

    static void hook(void* context, vst::VstInt32 opcode) {
        auto& self = *static_cast<InsideCallback*>(context);
        if (opcode == vst::audioMasterGetTime) {
            self.atTime = Fp::read();
            // The comparison uses the count before the increment: with selectAtTime 1, the first
            // query compares 0 and the second compares 1 and selects. The dispatcher is thus
            // entered while the module is still inside its process call.
            if (self.times++ == self.selectAtTime) self.plugin->dispatch(vst::effSetProgram, 0, 3);
        } else if (opcode == vst::audioMasterProcessEvents) {
            self.atEvents = Fp::read();
        }
    }
};

// The bits the processing environment sets, without the status flags.
#if defined(__x86_64__)
constexpr Fp::Word kControlBits = ~Fp::Word{0x3F};
#else
constexpr Fp::Word kControlBits = ~Fp::Word{0xF000009F};
#endif

TEST(HostCallback, TheTimeQueryRunsInTheProcessingEnvironment) {
    if (!haveModules()) GTEST_SKIP() << "modules not set";
    for (const HostEnvironment& environment : hostEnvironments()) {
        SCOPED_TRACE(environment.name);
        host::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.open(modulePath("CRUSH_PLUGIN"))) << plugin.error();
        InsideCallback inside;
        plugin.setCallHook(&InsideCallback::hook, &inside);
        plugin.resume();
        std::vector<std::vector<float>> io = testInput();
        // Entered after opening and resuming, so only the block runs in it. Being declared last,
        // it is also undone first, before the plugin is closed.
        InHostEnvironment host(environment);
        const Fp::Word hostWord = Fp::read();
        ASSERT_TRUE(plugin.processBlock(io));
        EXPECT_EQ(inside.times, 1);
        // The expected word is derived from the host's own word, not from a constant. The status
        // flags are masked out because they depend on the arithmetic done before the query; the
        // check below compares the whole word.
        EXPECT_EQ(inside.atTime & kControlBits, Fp::processingWord(hostWord) & kControlBits);
        EXPECT_EQ(Fp::read(), hostWord);
    }
}

// A program selected from inside the time query of a block resets the
// signal state at the start of the next block, as one selected after it.
TEST(HostCallback, AProgramSelectedInTheTimeQueryResetsAtTheNextBlock) {
    if (!haveModules()) GTEST_SKIP() << "modules not set";
    const testsupport::Stereo input = testsupport::noiseBlock(kFrames * 4, 9);
    // Renders four blocks and returns the left channel. Each argument is a block index, or -1 for
    // no selection. Program 3 is already active, so selecting it again can change the output only
    // through the reset.
    const auto render = [&](int selectInBlock, int selectAfterBlock) {
        host::LoadedPlugin plugin;
        EXPECT_TRUE(plugin.open(modulePath("CRUSH_PLUGIN"))) << plugin.error();
        InsideCallback inside;
        inside.plugin = &plugin;
        inside.selectAtTime = selectInBlock;
        plugin.setCallHook(&InsideCallback::hook, &inside);
        plugin.dispatch(vst::effSetProgram, 0, 3);  // Broken Radio: a long hold, a slow filter
        plugin.resume();
        std::vector<float> out;
        for (int block = 0; block < 4; ++block) {
            std::vector<std::vector<float>> io(2);
            for (int c = 0; c < 2; ++c) {
                // Block 1, for example, takes frames 64 to 127, so the four blocks play the 256
                // frames without a gap.
                io[c].assign(input.ch[c].begin() + block * kFrames, input.ch[c].begin() + (block + 1) * kFrames);
            }
            EXPECT_TRUE(plugin.processBlock(io));
            out.insert(out.end(), io[0].begin(), io[0].end());
            // Falls between two blocks: a selection after block 1 resets at the start of block 2,
            // which is the result the selection inside the query of block 1 has to match.
            if (block == selectAfterBlock) plugin.dispatch(vst::effSetProgram, 0, 3);
        }
        return out;
    };
    const std::vector<float> never = render(-1, -1);
    const std::vector<float> inQuery = render(1, -1);
    EXPECT_TRUE(inQuery == render(-1, 1)) << "the reset belongs to the block after the query";
    EXPECT_FALSE(inQuery == render(-1, 0)) << "not to the block whose query selected it";
    // Guards the comparisons above: if a reset left no trace in the output, all renders would be
    // equal and the match would prove nothing.
    EXPECT_FALSE(inQuery == never);
}

// An effect that sends one note in every block.
class Sender : public testsupport::RecordingEffect {
public:
    static constexpr const mpc::PluginDescriptor& kDescriptor = testsupport::kMidiDescriptor;
    Sender() : RecordingEffect(kDescriptor) {
        onProcess = [](testsupport::RecordingEffect& self, mpc::ProcessContext&) {
            mpc::MidiMessage note;
            // A MIDI note-on on the first channel, for note 60 with velocity 100; all three bytes
            // count, hence the size of 3.
            note.data[0] = 0x90;
            note.data[1] = 60;
            note.data[2] = 100;
            note.size = 3;
            self.sendMidi(note);
        };
    }
};

// Needs no module from the environment variables, since the effect is built into the test and run
// in process.
TEST(HostCallback, TheMidiOutputIsSentInTheProcessingEnvironment) {
    for (const HostEnvironment& environment : hostEnvironments()) {
        SCOPED_TRACE(environment.name);
        testsupport::InProcess<Sender> plugin;
        InsideCallback inside;
        plugin.setCallHook(&InsideCallback::hook, &inside);
        plugin.resume();
        std::vector<std::vector<float>> io = testInput();
        InHostEnvironment host(environment);
        const Fp::Word hostWord = Fp::read();
        ASSERT_TRUE(plugin.processBlock(io));
        // Shows that the note really went out during the block, so atEvents below holds a word
        // read in the callback and not its initial zero.
        EXPECT_EQ(plugin.receivedEvents().size(), 1u);
        EXPECT_EQ(inside.atEvents & kControlBits, Fp::processingWord(hostWord) & kControlBits);
        EXPECT_EQ(inside.atTime & kControlBits, Fp::processingWord(hostWord) & kControlBits);
        EXPECT_EQ(Fp::read(), hostWord);
    }
}

}  // namespace
