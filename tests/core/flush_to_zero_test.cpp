// Flush-to-zero around the processing cycle: set for the whole block, the
// control register exactly restored afterwards, also when the effect throws.
#include "fp_environment.h"
#include "recording_effect.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Control = mpc::ScopedFpEnvironment;
using Word = Control::Word;
constexpr Word kFlushBit = Control::kFlushBit;
// Bits the arithmetic itself sets: exception flags, and on 32-bit ARM the
// comparison flags NZCV, which share the register with the controls.
#if defined(__arm__)
constexpr Word kStatusBits = 0xF000009Fu;
#elif defined(__x86_64__)
// The six low bits of MXCSR are the sticky exception flags.
constexpr Word kStatusBits = 0x3Fu;
#else
// Nothing is masked on other targets, so the whole word is compared.
constexpr Word kStatusBits = 0;
#endif
// Register words are compared through this mask, because arithmetic between two reads can raise a
// flag, such as inexact, without any control having changed.
constexpr Word controls(Word value) { return value & ~kStatusBits; }

// 1e-40 is below the smallest normal float.
float tinyProduct() {
    // volatile keeps the compiler from working out the product in advance. The multiplication has
    // to run under the mode set at that moment: subnormal with flush off, zero with flush on.
    volatile float a = 1e-30f;
    volatile float b = 1e-10f;
    return a * b;
}

enum class Stage { None, Prepare, Reset, Process };

// These strings become part of the generated test names, where GoogleTest accepts no spaces or
// punctuation.
const char* stageName(Stage stage) {
    switch (stage) {
    case Stage::Prepare: return "InPrepare";
    case Stage::Reset: return "InReset";
    case Stage::Process: return "InProcess";
    default: return "Nowhere";
    }
}

void PrintTo(Stage stage, std::ostream* os) { *os << stageName(stage); }

// Notes the control register and a subnormal product inside process; can
// throw from prepare, reset or process.
class ProbeEffect : public testsupport::RecordingEffect {
public:
    ProbeEffect() {
        mpc::ParamInfo level;
        level.id = "level";
        addParameter(level);
        // Gives setProgram(0) a program to select, which the Reset case of FlushWhenThrowing
        // needs.
        addPreset("Only", {{"level", 0.5f}});
        onProcess = [](RecordingEffect& fx, mpc::ProcessContext&) {
            // The hook receives the base type. The downcast holds because this constructor
            // installs the hook on its own object.
            ProbeEffect& probe = static_cast<ProbeEffect&>(fx);
            probe.registerInside = Control::read();
            probe.productInside = tinyProduct();
            if (probe.throwIn == Stage::Process) throw std::runtime_error("process");
        };
    }

    void prepare(double sampleRate, std::int32_t maxBlockSize) override {
        // The base call comes first so that the log has its entry before the throw; the test reads
        // that entry to prove the stage ran. reset follows the same order.
        RecordingEffect::prepare(sampleRate, maxBlockSize);
        if (throwIn == Stage::Prepare) throw std::runtime_error("prepare");
    }
    void reset() override {
        RecordingEffect::reset();
        if (throwIn == Stage::Reset) throw std::runtime_error("reset");
    }

    Stage throwIn = Stage::None;
    Word registerInside = 0;
    // Starts at a value the product cannot have, so a block that never reaches process fails the
    // comparison with zero.
    float productInside = -1.0f;
};

class FlushToZero : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests change the floating-point state of the whole thread. It is kept here and put
        // back in TearDown, also after a failed assertion, so later tests start unaffected.
        savedRegister = Control::read();
        savedRounding = std::fegetround();
    }

    void TearDown() override {
        Control::write(savedRegister);
        std::fesetround(savedRounding);
    }

    // Puts the register into a known state and returns it.
    static Word setRegister(bool flush, int rounding) {
        // Rounding is set before the register is read, so the word written back already contains
        // it. Reading first would undo the new rounding mode on targets that keep both in one
        // register.
        std::fesetround(rounding);
        const Word value = Control::read();
        Control::write(flush ? (value | kFlushBit) : (value & ~kFlushBit));
        std::feclearexcept(FE_ALL_EXCEPT);
        // Reads again rather than returning the computed word, so callers compare against what the
        // register really holds.
        return Control::read();
    }

    void processBlock() {
        float* io[2] = {left.data(), right.data()};
        // The same buffers serve as input and output, so the block is processed in place.
        probe.processBlock({io, io, static_cast<std::int32_t>(left.size())}, {});
    }

    ProbeEffect probe;
    std::vector<float> left = std::vector<float>(64, 0.25f);
    std::vector<float> right = std::vector<float>(64, -0.25f);
    Word savedRegister = 0;
    int savedRounding = FE_TONEAREST;
};

struct RegisterCase {
    const char* name;
    bool flushBefore;
    int rounding;
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class FlushAroundBlock : public FlushToZero, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(FlushAroundBlock, SetsTheProcessingBitsAndRestoresTheRegister) {
    const RegisterCase& c = GetParam();
    const Word before = setRegister(c.flushBefore, c.rounding);
    // Makes sure the starting state took effect; otherwise the comparisons below could pass
    // without testing anything.
    ASSERT_EQ((before & kFlushBit) != 0, c.flushBefore);

    processBlock();
    // Read straight after the block, before the assertions run other code.
    const Word after = Control::read();

    EXPECT_EQ(controls(after), controls(before));
    // The expected word is derived from the one before the block, so each case has its own
    // expectation instead of one fixed constant.
    EXPECT_EQ(controls(probe.registerInside), controls(Control::processingWord(before)));
    EXPECT_EQ(probe.productInside, 0.0f);
    // -0.0f compares equal to 0.0f, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(probe.productInside));
    // Where flush was already on before the block, it must still be on, and the product would
    // rightly be zero.
    if (!c.flushBefore) {
        EXPECT_EQ(std::fpclassify(tinyProduct()), FP_SUBNORMAL) << "flush left on";
    }
}

const RegisterCase kRegisterCases[] = {
    {"FlushOffNearest", false, FE_TONEAREST},
    {"FlushOnNearest", true, FE_TONEAREST},
    {"FlushOffTowardZero", false, FE_TOWARDZERO},
    {"FlushOnTowardZero", true, FE_TOWARDZERO},
};

INSTANTIATE_TEST_SUITE_P(States, FlushAroundBlock, ::testing::ValuesIn(kRegisterCases),
                         [](const ::testing::TestParamInfo<RegisterCase>& info) {
                             return std::string(info.param.name);
                         });

class FlushWhenThrowing : public FlushToZero, public ::testing::WithParamInterface<Stage> {};

TEST_P(FlushWhenThrowing, RestoresTheRegister) {
    const Stage stage = GetParam();
    // Selecting a program makes the next block call reset. It happens before throwIn is set and
    // before the register is noted, so only processBlock is under test.
    if (stage == Stage::Reset) probe.setProgram(0);
    probe.throwIn = stage;
    const Word before = setRegister(false, FE_TONEAREST);

    // The exception has to stay inside processBlock; one that escaped would fail the test here.
    processBlock();

    EXPECT_EQ(controls(Control::read()), controls(before));
    EXPECT_EQ(std::fpclassify(tinyProduct()), FP_SUBNORMAL);
    // The stage did run and throw.
    const std::string thrower = stage == Stage::Prepare ? "prepare 44100 128"
                                : stage == Stage::Reset ? "reset"
                                                        : "process 64";
    // The last entry also shows that no later logged stage followed: after a throw in prepare,
    // neither "reset" nor "process 64" may appear.
    EXPECT_EQ(probe.log.back(), thrower);
}

INSTANTIATE_TEST_SUITE_P(Stages, FlushWhenThrowing,
                         ::testing::Values(Stage::Prepare, Stage::Reset, Stage::Process),
                         [](const ::testing::TestParamInfo<Stage>& info) {
                             return std::string(stageName(info.param));
                         });

}  // namespace
