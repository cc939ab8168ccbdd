// Runs blocks of stereo noise through a plug-in module and nothing else, for
// instruction counts (callgrind on x86_64, qemu-user with the insn_count
// plug-in on ARM). The cost of one block is the difference of two runs with
// different <blocks>, divided by that difference.
//
//   block_cost <module> <frames> <blocks> [program=<n>] [<index>=<normalized>]...
//       a VST 2.4 module; settings are made before the first block
//   block_cost --lv2 <module> <uri> <frames> <blocks> in=<port>[,<port>] out=<port>[,<port>]
//              [<port>=<value>]...
//       an LV2 module with its audio ports and control values (ports the
//       arguments leave out get none: give every port the plug-in reads)
//   block_cost --clap <module> <frames> <blocks> [every=<frames>] [param=<index>] [<id>=<value>]...
//       a CLAP module's first plug-in, stereo in and out; the values are set
//       by events at the start of the first block. every=N: a parameter
//       event every N frames of each block (of the parameter at `index`, 0
//       unless given, between its lowest and highest value), for the cost
//       of one event
#include "bench_module.h"
#include "clap_host.h"
#include "lv2_host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fills one channel with xorshift noise and leaves r advanced, so the next call continues the
// sequence and gives a different channel. r must not be 0, because the shifts and xors would then
// yield 0 for ever.
std::vector<float> noise(std::size_t frames, std::uint32_t& r) {
    std::vector<float> x(frames);
    for (float& v : x) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        // The upper 24 bits, shifted down to be centred on 0, fit a float exactly and give values
        // from -0.9 to just under 0.9. From r = 1 the first step makes r 270369, so r >> 8 is 1056
        // and the sample about -0.8999.
        v = 0.9f * (static_cast<float>(static_cast<std::int32_t>(r >> 8) - (1 << 23)) / 8388608.0f);
    }
    return x;
}

// "<a>=<b>" split at the '='; false when there is none.
bool split(const char* arg, std::string& key, std::string& value) {
    // The first '=' counts, so "a=b=c" gives "a" and "b=c". Without one, key and value stay as
    // they were.
    const char* eq = std::strchr(arg, '=');
    if (eq == nullptr) return false;
    key.assign(arg, eq);
    value.assign(eq + 1);
    return true;
}

// Turns "3,4" into {3, 4}. Empty pieces are skipped, so "3,,4" gives the same list and an empty
// text gives an empty one; a piece that does not start with a number reads as 0.
std::vector<std::uint32_t> portList(const std::string& text) {
    std::vector<std::uint32_t> ports;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = text.find(',', at);
        const std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!one.empty()) ports.push_back(static_cast<std::uint32_t>(std::strtoul(one.c_str(), nullptr, 10)));
        if (comma == std::string::npos) break;
        // After a trailing comma this equals text.size(), where substr still answers an empty
        // string, and the loop ends at the next break.
        at = comma + 1;
    }
    return ports;
}

// Expects main to have checked that argv[1] to argv[3] exist. Returns 2 for bad arguments and 1
// when the module does not open.
int runVst(int argc, char** argv) {
    const int frames = std::atoi(argv[2]);
    const long blocks = std::atol(argv[3]);
    // Text that is no number reads as 0, which is refused for frames. Zero blocks is accepted:
    // such a run costs the start-up alone.
    if (frames < 1 || frames > 4096 || blocks < 0) return 2;
    bench::BenchModule module;
    if (!module.open(argv[1], frames)) {
        std::fprintf(stderr, "block_cost: %s\n", module.error().c_str());
        return 1;
    }
    vst::AEffect* effect = module.effect();
    // Settings are applied in the order given, after the module was started. A program chosen late
    // can overwrite parameters set before it, so program= belongs in front.
    for (int i = 4; i < argc; ++i) {
        std::string key, value;
        if (!split(argv[i], key, value)) return 2;
        if (key == "program") {
            module.dispatch(vst::effSetProgram, std::atoi(value.c_str()), nullptr, 0.0f);
        } else {
            effect->setParameter(effect, std::atoi(key.c_str()), std::strtof(value.c_str(), nullptr));
        }
    }
    // The module gets a buffer for each channel it declares, and at least two, so out[0] exists
    // below even when it declares no output.
    const int inputs = effect->numInputs > 2 ? effect->numInputs : 2;
    const int outputs = effect->numOutputs > 2 ? effect->numOutputs : 2;
    std::uint32_t r = 1;
    std::vector<std::vector<float>> in;
    for (int k = 0; k < inputs; ++k) in.push_back(noise(static_cast<std::size_t>(frames), r));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(outputs),
                                        std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<float*> inPtr, outPtr;
    for (auto& c : in) inPtr.push_back(c.data());
    for (auto& c : out) outPtr.push_back(c.data());
    // The same input buffers serve each block, so the loop adds little beyond the call itself to
    // the instruction count.
    for (long b = 0; b < blocks; ++b) module.process(inPtr.data(), outPtr.data(), frames);
    // frames is at least 1, so the index is valid. With zero blocks this prints the 0 the buffer
    // was filled with.
    std::printf("%g\n", static_cast<double>(out[0][static_cast<std::size_t>(frames - 1)]));
    return 0;
}

int runLv2(int argc, char** argv) {
    // main comes here before its own count check, so the four fixed arguments after --lv2 are
    // checked here.
    if (argc < 6) return 2;
    const int frames = std::atoi(argv[4]);
    const long blocks = std::atol(argv[5]);
    if (frames < 1 || frames > 4096 || blocks < 0) return 2;
    host::Lv2Plugin plugin;
    // The block length and sample rate as options, which some plug-ins need.
    const std::int32_t blockLength = frames;
    const float sampleRate = 44100.0f;
    // LV2 options name their keys and value types by mapped integers, so these must come from the
    // map of the plug-in that will read them.
    const LV2_URID intType = plugin.map(LV2_ATOM__Int);
    const LV2_URID floatType = plugin.map(LV2_ATOM__Float);
    // The options hold pointers to blockLength and sampleRate, which must outlive their use by the
    // plug-in. The nominal length equals the maximum because each run call has the same length,
    // and the zeroed entry ends the list.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, plugin.map(LV2_BUF_SIZE__maxBlockLength), sizeof blockLength, intType, &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, plugin.map(LV2_BUF_SIZE__nominalBlockLength), sizeof blockLength, intType,
         &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, plugin.map(LV2_PARAMETERS__sampleRate), sizeof sampleRate, floatType, &sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    // This has to come before open, since LV2 passes features to a plug-in when it is
    // instantiated.
    plugin.offerFeature(&optionsFeature);
    if (!plugin.open(argv[2], argv[3], sampleRate)) {
        std::fprintf(stderr, "block_cost: %s\n", plugin.error().c_str());
        return 1;
    }
    std::vector<std::uint32_t> inPorts, outPorts;
    std::vector<std::pair<std::uint32_t, float>> controls;
    // A repeated in= or out= replaces the earlier list, while controls add up and are connected in
    // the order given.
    for (int i = 6; i < argc; ++i) {
        std::string key, value;
        if (!split(argv[i], key, value)) return 2;
        if (key == "in") {
            inPorts = portList(value);
        } else if (key == "out") {
            outPorts = portList(value);
        } else {
            controls.emplace_back(static_cast<std::uint32_t>(std::atoi(key.c_str())),
                                  std::strtof(value.c_str(), nullptr));
        }
    }
    // The last line of output reads out[0], so one output port is required. Input ports may be
    // missing, as for a generator.
    if (outPorts.empty()) return 2;
    std::uint32_t r = 1;
    std::vector<std::vector<float>> in;
    for (std::size_t k = 0; k < inPorts.size(); ++k) in.push_back(noise(static_cast<std::size_t>(frames), r));
    std::vector<std::vector<float>> out(outPorts.size(), std::vector<float>(static_cast<std::size_t>(frames)));
    // Sized once, before addresses are taken: the ports keep pointers into this vector while
    // blocks run, and growing it could move the values.
    std::vector<float> values(controls.size());
    for (std::size_t k = 0; k < inPorts.size(); ++k) plugin.connect(inPorts[k], in[k].data());
    for (std::size_t k = 0; k < outPorts.size(); ++k) plugin.connect(outPorts[k], out[k].data());
    for (std::size_t k = 0; k < controls.size(); ++k) {
        values[k] = controls[k].second;
        plugin.connect(controls[k].first, &values[k]);
    }
    // LV2 wants activate before the first run, and the ports must have their buffers by then.
    plugin.activate();
    for (long b = 0; b < blocks; ++b) plugin.run(static_cast<std::uint32_t>(frames));
    std::printf("%g\n", static_cast<double>(out[0][static_cast<std::size_t>(frames - 1)]));
    // Closed by hand while the connected buffers still exist: plugin was declared before them, so
    // its destructor runs after theirs.
    plugin.close();
    return 0;
}

int runClap(int argc, char** argv) {
    if (argc < 5) return 2;
    const int frames = std::atoi(argv[3]);
    const long blocks = std::atol(argv[4]);
    if (frames < 1 || frames > 4096 || blocks < 0) return 2;
    host::ClapPlugin plugin;
    if (!plugin.open(argv[2]) || !plugin.activate(44100.0, 1, static_cast<std::uint32_t>(frames)) ||
        !plugin.startProcessing()) {
        std::fprintf(stderr, "block_cost: %s\n", plugin.error().c_str());
        return 1;
    }
    host::EventQueue first;
    int every = 0;
    std::uint32_t changed = 0;
    for (int i = 5; i < argc; ++i) {
        std::string key, value;
        if (!split(argv[i], key, value)) return 2;
        if (key == "every") {
            every = std::atoi(value.c_str());
        } else if (key == "param") {
            changed = static_cast<std::uint32_t>(std::atoi(value.c_str()));
        } else {
            first.push(host::EventQueue::paramValue(0, static_cast<clap::clap_id>(std::strtoul(key.c_str(), nullptr, 10)),
                                                    std::strtod(value.c_str(), nullptr)));
        }
    }
    // Events between two values of one parameter: every one changes it.
    host::EventQueue changes;
    if (every > 0) {
        const clap::clap_id id = plugin.paramId(changed);
        clap::clap_param_info_t info{};
        if (id == clap::kInvalidId || !plugin.paramInfo(changed, info)) return 1;
        const double values[2] = {info.min_value, info.max_value};
        for (int t = 0, k = 0; t < frames; t += every, ++k) {
            changes.push(host::EventQueue::paramValue(static_cast<std::uint32_t>(t), id, values[k % 2]));
        }
    }
    std::uint32_t r = 1;
    std::vector<std::vector<float>> in;
    for (int k = 0; k < 2; ++k) in.push_back(noise(static_cast<std::size_t>(frames), r));
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(frames)));
    float* inPtr[2] = {in[0].data(), in[1].data()};
    float* outPtr[2] = {out[0].data(), out[1].data()};
    const auto f = static_cast<std::uint32_t>(frames);
    if (first.size() > 0) plugin.process(inPtr, 2, outPtr, 2, f, &first);
    // The record is made once: a block costs the host one call.
    static const host::EventQueue noEvents;
    clap::clap_audio_buffer_t inPort{};
    inPort.data32 = inPtr;
    inPort.channel_count = 2;
    clap::clap_audio_buffer_t outPort{};
    outPort.data32 = outPtr;
    outPort.channel_count = 2;
    clap::clap_process_t p{};
    p.frames_count = f;
    p.audio_inputs = &inPort;
    p.audio_inputs_count = 1;
    p.audio_outputs = &outPort;
    p.audio_outputs_count = 1;
    p.in_events = (every > 0 ? changes : noEvents).list();
    p.out_events = plugin.output().list();
    const clap::clap_plugin_t* instance = plugin.plugin();
    for (long b = 0; b < blocks; ++b) {
        instance->process(instance, &p);
        p.steady_time += frames;
    }
    std::printf("%g\n", static_cast<double>(out[0][static_cast<std::size_t>(frames - 1)]));
    plugin.stopProcessing();
    plugin.deactivate();
    plugin.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--lv2") == 0) return runLv2(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--clap") == 0) return runClap(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: block_cost <module> <frames> <blocks> [program=<n>] [<index>=<normalized>]...\n"
                     "       block_cost --lv2 <module> <uri> <frames> <blocks> in=<ports> out=<ports> "
                     "[<port>=<value>]...\n"
                     "       block_cost --clap <module> <frames> <blocks> [every=<frames>] [param=<index>] [<id>=<value>]...\n");
        return 2;
    }
    return runVst(argc, argv);
}
