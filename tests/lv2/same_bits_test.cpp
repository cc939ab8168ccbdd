// The LV2 module and the VST 2.4 module of the crusher, both loaded from
// their files, render the same bits for the same settings: each factory
// program (as its LV2 preset's port values) and a table of plain values,
// changed between blocks of uneven sizes, with separate and in-place buffers.
#include "bits.h"
#include "lv2_host.h"
#include "quarn_crush.h"
#include "signals.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using testsupport::Stereo;

const char* envOr(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kRate = 48000.0;
constexpr std::uint32_t kControlPort = 4;  // after two audio inputs and two outputs

// Plain values by parameter index; NaN: leave the parameter alone.
using Values = std::vector<float>;

struct Step {
    std::size_t atFrame;
    Values values;
};

// A reference instance for the parameter tables; it never processes.
const quarn::QUARNCrush& tables() {
    static const quarn::QUARNCrush crush;
    return crush;
}

Values programValues(std::int32_t program) {
    Values values(static_cast<std::size_t>(tables().numParameters()), kNaN);
    for (const mpc::Preset::Value& v : tables().preset(program).values) {
        values[static_cast<std::size_t>(v.index)] = v.plain;
    }
    return values;
}

const std::size_t kBlocks[] = {1, 7, 64, 300, 5, 511, 128, 1000, 33};

// Feeds `input` in blocks of kBlocks' sizes (repeated), applying each step's
// values before the block that holds its frame.
template <class SetValues, class Process>
Stereo render(const Stereo& input, const std::vector<Step>& steps, SetValues setValues, Process process) {
    Stereo output(input.frames());
    std::size_t next = 0;
    std::size_t at = 0;
    for (std::size_t b = 0; at < input.frames(); ++b) {
        std::size_t n = kBlocks[b % (sizeof kBlocks / sizeof kBlocks[0])];
        if (n > input.frames() - at) n = input.frames() - at;
        while (next < steps.size() && steps[next].atFrame <= at) setValues(steps[next++].values);
        process(input, output, at, n);
        at += n;
    }
    return output;
}

Stereo renderVst(const Stereo& input, const std::vector<Step>& steps) {
    host::LoadedPlugin vst;
    if (!vst.open(envOr("CRUSH_PLUGIN"))) {
        ADD_FAILURE() << vst.error();
        return Stereo();
    }
    vst.setSampleRate(static_cast<float>(kRate));
    vst.setBlockSize(1024);
    vst.resume();
    return render(
        input, steps,
        [&](const Values& values) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (std::isnan(values[i])) continue;
                const auto index = static_cast<std::int32_t>(i);
                vst.setParameter(index, tables().parameterInfo(index).toNormalized(values[i]));
            }
        },
        [&](const Stereo& in, Stereo& out, std::size_t at, std::size_t n) {
            float* ins[2] = {const_cast<float*>(in.ch[0].data() + at), const_cast<float*>(in.ch[1].data() + at)};
            float* outs[2] = {out.ch[0].data() + at, out.ch[1].data() + at};
            vst.process(ins, outs, static_cast<vst::VstInt32>(n));
        });
}

// The LV2 module; in place, the outputs are connected to the input buffers.
Stereo renderLv2(const Stereo& input, const std::vector<Step>& steps, bool inPlace) {
    host::Lv2Plugin lv2;
    const std::string uri = "urn:quarn:crush";
    if (!lv2.open(envOr("CRUSH_LV2"), uri, kRate)) {
        ADD_FAILURE() << lv2.error();
        return Stereo();
    }
    std::vector<float> controls(static_cast<std::size_t>(tables().numParameters()));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        controls[i] = tables().parameterInfo(static_cast<std::int32_t>(i)).defaultValue;
        lv2.connect(kControlPort + static_cast<std::uint32_t>(i), &controls[i]);
    }
    lv2.activate();
    Stereo work = input;
    Stereo output = render(
        input, steps,
        [&](const Values& values) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (!std::isnan(values[i])) controls[i] = values[i];
            }
        },
        [&](const Stereo&, Stereo& out, std::size_t at, std::size_t n) {
            float* const in[2] = {work.ch[0].data() + at, work.ch[1].data() + at};
            float* const dst[2] = {inPlace ? in[0] : out.ch[0].data() + at, inPlace ? in[1] : out.ch[1].data() + at};
            for (std::uint32_t c = 0; c < 2; ++c) {
                lv2.connect(c, in[c]);
                lv2.connect(2 + c, dst[c]);
            }
            lv2.run(static_cast<std::uint32_t>(n));
        });
    return inPlace ? work : output;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (std::int32_t p = 0; p < tables().numPrograms(); ++p) {
        out.push_back({tables().programName(p), {{0, programValues(p)}}});
    }
    out.push_back({"defaults", {}});
    out.push_back({"fractional values", {{0, {3.5f, 7.3f, 12.5f, 77.7f}}}});
    out.push_back({"range ends", {{0, {1.0f, 64.0f, 0.0f, 100.0f}}, {2000, {16.0f, 1.0f, 100.0f, 0.0f}}}});
    out.push_back({"outside the range is limited", {{0, {-5.0f, 100.0f, 150.0f, -20.0f}}, {1500, {40.0f, 0.0f, -1.0f, 1e9f}}}});
    out.push_back({"NaN leaves the parameter", {{0, {6.0f, 3.0f, 50.0f, 90.0f}}, {900, {kNaN, 9.0f, kNaN, kNaN}}}});
    out.push_back({"programs in turn",
                   {{0, programValues(3)}, {700, programValues(1)}, {2500, programValues(2)}, {3100, {2.25f, 5.5f, 33.3f, 66.6f}}}});
    return out;
}

TEST(Lv2SameBits, EveryCaseMatchesTheVstModuleSeparateAndInPlace) {
    const Stereo input = testsupport::noiseBlock(4096, 77);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Stereo vst = renderVst(input, c.steps);
        ASSERT_EQ(vst.frames(), input.frames());
        EXPECT_NE(vst, input);  // the effect did something
        EXPECT_TRUE(renderLv2(input, c.steps, false) == vst) << "separate buffers";
        EXPECT_TRUE(renderLv2(input, c.steps, true) == vst) << "in place";
    }
}

// The preset values of the table are the ones the generated presets.ttl
// carries; check the reading of programs here against the core's own
// program selection, so the case table cannot drift from setProgram.
TEST(Lv2SameBits, ProgramValuesAreWhatSelectingTheProgramSets) {
    for (std::int32_t p = 0; p < tables().numPrograms(); ++p) {
        quarn::QUARNCrush selected;
        selected.setProgram(p);
        quarn::QUARNCrush written;
        const Values values = programValues(p);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!std::isnan(values[i])) written.setParameterPlain(static_cast<std::int32_t>(i), values[i]);
        }
        for (std::int32_t i = 0; i < selected.numParameters(); ++i) {
            EXPECT_EQ(testsupport::bitsOf(selected.normalizedValue(i)), testsupport::bitsOf(written.normalizedValue(i)))
                << tables().programName(p) << " " << tables().parameterInfo(i).id;
        }
    }
}

}  // namespace
