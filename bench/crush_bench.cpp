// Benchmarks of QUARN Crush: the processing cycle and the signal path per
// stereo frame, the loaded plug-in module through its AEffect callbacks,
// parameters and the state chunk.
//
// Each benchmark reports "ns" and "cycles" per unit of work (a stereo frame
// for audio, else a call). The machines have no readable cycle counters, and
// the core clock of a shared virtual machine drifts: so the work runs in
// slices of about 25 us, each followed by an equally long chain of dependent
// one-cycle additions (cycle_clock.h), and the clock is taken from the chains
// run over the same stretch of time as the work. "calibration/addChain"
// checks the method: it must show 1 cycle per addition. With repetitions, a
// benchmark's row is the repetition with the fewest cycles per unit, time
// and cycles both from it.
//
//   crush_bench [--kernel=<path>] [benchmark options]
//   crush_bench --compare=<module>
//
// --kernel runs the named path of the signal path (portable, x86-fma,
// arm-vfpv4, arm-neon, arm64-simd) instead of the one chosen for this processor. --compare times
// the plug-in module against another VST 2.4 module, side by side (compare.h),
// and runs nothing else. The plug-in module is taken from the environment
// variable CRUSH_PLUGIN, else from the build.
#include "bench_module.h"
#include "compare.h"
#include "crush_kernel.h"
#include "crush_kernel_paths.h"
#include "cycle_clock.h"
#include "quarn_crush.h"
#include "plugin_factory.h"
#include "vst_binding.h"
#include "vst_host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// --- Timing ---------------------------------------------------------------------

// Runs work() in timed slices, each followed by a timed add chain of about
// the same length, and sets the counters "ns" and "cycles" per unit.
template <class Work>
void measure(benchmark::State& state, double unitsPerCall, Work&& work) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    constexpr double kSlice = 25e-6;

    work();  // warm up caches and branch predictors
    const auto probeStart = Clock::now();
    work();
    const double once = std::max(seconds(Clock::now() - probeStart), 1e-9);
    const auto batch = static_cast<std::int64_t>(std::clamp(kSlice / once, 1.0, 1e6));
    const auto chainBlocks = static_cast<std::uint64_t>(std::max(
        1.0, kSlice * bench::measureCyclesPerSecond() / static_cast<double>(bench::kAddsPerBlock)));

    double workSeconds = 0.0;
    double chainSeconds = 0.0;
    double chainCycles = 0.0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::int64_t k = 0; k < batch; ++k) work();
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(bench::addChain(chainBlocks));
        const auto stop = Clock::now();
        state.SetIterationTime(seconds(middle - start));
        workSeconds += seconds(middle - start);
        chainSeconds += seconds(stop - middle);
        chainCycles += static_cast<double>(chainBlocks * bench::kAddsPerBlock);
        calls += batch;
    }
    if (calls == 0 || chainSeconds <= 0.0) return;
    const double units = static_cast<double>(calls) * unitsPerCall;
    state.counters["ns"] = workSeconds * 1e9 / units;
    state.counters["cycles"] = workSeconds * (chainCycles / chainSeconds) / units;
}

// --- Signals ----------------------------------------------------------------------

// White noise in [-amplitude, amplitude), reproducible.
std::vector<float> noise(std::size_t frames, float amplitude, std::uint32_t seed) {
    std::vector<float> out(frames);
    std::uint32_t r = seed;
    for (float& x : out) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        x = amplitude *
            (static_cast<float>(static_cast<std::int32_t>(r >> 8) - (1 << 23)) / 8388608.0f);
    }
    return out;
}

constexpr std::size_t kStreamFrames = 16384;

// Loud: noise of amplitude 0.9 throughout. Loud then silent: 256 loud frames,
// then 7936 of exact silence, repeated; the silence covers the filter's
// whole decay at tone 10 and the time after it reached 0.
std::vector<float> signal(bool silentTail, std::uint32_t seed) {
    std::vector<float> x = noise(kStreamFrames, 0.9f, seed);
    if (silentTail) {
        for (std::size_t i = 0; i < x.size(); ++i)
            if (i % 8192 >= 256) x[i] = 0.0f;
    }
    return x;
}

// A stereo input stream walked through block by block (wrapping around at its
// end, whose length is a multiple of every block size), and separate outputs.
struct Stream {
    std::vector<float> in[2];
    std::vector<float> out[2];
    std::size_t block;
    std::size_t position = 0;
    float* inputs[2] = {nullptr, nullptr};
    float* outputs[2] = {nullptr, nullptr};

    Stream(bool silentTail, std::size_t blockSize) : block(blockSize) {
        in[0] = signal(silentTail, 1u);
        in[1] = signal(silentTail, 2u);
        out[0].assign(block, 0.0f);
        out[1].assign(block, 0.0f);
        outputs[0] = out[0].data();
        outputs[1] = out[1].data();
    }
    // Points `inputs` at the next block.
    void advance() {
        if (position + block > in[0].size()) position = 0;
        inputs[0] = in[0].data() + position;
        inputs[1] = in[1].data() + position;
        position += block;
    }
};

// --- The effect in process ------------------------------------------------------------

// The crusher opened through the VST 2.4 binding, in process.
struct Instance {
    vst::AEffect* effect = mpc::vst2::openInstance(mpc::pluginFactory(), &bench::benchHost);
    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance() {
        if (effect != nullptr) effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    }
    void setPlain(vst::VstInt32 index, float plain) const {
        effect->setParameter(effect, index, plainInfo()[index].toNormalized(plain));
    }
    // The crusher's parameter declarations, from an instance of the core.
    static const std::vector<mpc::ParamInfo>& plainInfo() {
        static const std::vector<mpc::ParamInfo> infos = [] {
            const std::unique_ptr<mpc::Plugin> crush = mpc::pluginFactory().create();
            std::vector<mpc::ParamInfo> all;
            for (std::int32_t i = 0; i < crush->numParameters(); ++i) all.push_back(crush->parameterInfo(i));
            return all;
        }();
        return infos;
    }
};

enum class Setting {
    Default,
    BrokenRadio,
    EveryFrame,
    Tone10,
    LikeForLike,  // as MaBitcrush at 8 bits: 8 bits, downsample 1, tone 100 %, mix 100 %
    Program1,
    Program2,
    Program4,
};

void apply(const Instance& instance, Setting setting) {
    using quarn::QUARNCrush;
    vst::AEffect* effect = instance.effect;
    const auto program = [effect](vst::VstIntPtr number) {
        effect->dispatcher(effect, vst::effSetProgram, 0, number, nullptr, 0.0f);
    };
    switch (setting) {
    case Setting::Default: program(0); break;
    case Setting::BrokenRadio: program(3); break;
    case Setting::EveryFrame:  // downsample 1: every frame captures, rounds and divides
        program(0);
        instance.setPlain(QUARNCrush::kDownsample, 1.0f);
        instance.setPlain(QUARNCrush::kMix, 50.0f);
        break;
    case Setting::Tone10:
        program(0);
        instance.setPlain(QUARNCrush::kTone, 10.0f);
        break;
    case Setting::LikeForLike:
        program(0);
        instance.setPlain(QUARNCrush::kBits, 8.0f);
        instance.setPlain(QUARNCrush::kDownsample, 1.0f);
        instance.setPlain(QUARNCrush::kTone, 100.0f);
        instance.setPlain(QUARNCrush::kMix, 100.0f);
        break;
    case Setting::Program1: program(1); break;
    case Setting::Program2: program(2); break;
    case Setting::Program4: program(4); break;
    }
}

// The plain value of a parameter of an open instance.
float plainOf(const Instance& instance, vst::VstInt32 index) {
    return Instance::plainInfo()[index].toPlain(instance.effect->getParameter(instance.effect, index));
}

// The whole processing cycle, as the host's processReplacing call runs it.
void BM_Cycle(benchmark::State& state, Setting setting, bool silentTail) {
    const auto block = static_cast<std::size_t>(state.range(0));
    Instance instance;
    if (instance.effect == nullptr) {
        state.SkipWithError("no instance");
        return;
    }
    apply(instance, setting);
    vst::AEffect* effect = instance.effect;
    effect->dispatcher(effect, vst::effSetBlockSize, 0, static_cast<vst::VstIntPtr>(block), nullptr, 0.0f);
    effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    Stream stream(silentTail, block);
    measure(state, static_cast<double>(block), [&] {
        stream.advance();
        effect->processReplacing(effect, stream.inputs, stream.outputs, static_cast<vst::VstInt32>(block));
        benchmark::ClobberMemory();
    });
}

// The signal path alone.
void BM_Kernel(benchmark::State& state, Setting setting) {
    const auto block = static_cast<std::size_t>(state.range(0));
    Instance instance;
    if (instance.effect == nullptr) {
        state.SkipWithError("no instance");
        return;
    }
    apply(instance, setting);
    using quarn::QUARNCrush;
    const quarn::CrushSettings settings = quarn::crushSettings(
        plainOf(instance, QUARNCrush::kBits), plainOf(instance, QUARNCrush::kDownsample),
        plainOf(instance, QUARNCrush::kTone), plainOf(instance, QUARNCrush::kMix));
    quarn::CrushState crush;
    Stream stream(false, block);
    measure(state, static_cast<double>(block), [&] {
        stream.advance();
        const quarn::CrushBuffers buffers{stream.inputs, stream.outputs, 2, 2};
        quarn::crushBlock(settings, crush, buffers, static_cast<std::int32_t>(block));
        benchmark::ClobberMemory();
    });
}

// --- The plug-in module, loaded ---------------------------------------------------------

std::string pluginPath() {
    if (const char* path = std::getenv("CRUSH_PLUGIN")) return path;
    return CRUSH_PLUGIN_FILE;
}

// Opens the module, or marks the benchmark skipped and answers null.
vst::AEffect* openModule(benchmark::State& state, host::LoadedPlugin& plugin) {
    if (plugin.open(pluginPath())) return plugin.effect();
    state.SkipWithError(plugin.error().c_str());
    return nullptr;
}

void BM_ModuleProcessReplacing(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    host::LoadedPlugin plugin;
    vst::AEffect* effect = openModule(state, plugin);
    if (effect == nullptr) return;
    plugin.setSampleRate(44100.0f);
    plugin.setBlockSize(static_cast<vst::VstInt32>(block));
    plugin.resume();
    Stream stream(false, block);
    measure(state, static_cast<double>(block), [&] {
        stream.advance();
        effect->processReplacing(effect, stream.inputs, stream.outputs,
                                 static_cast<vst::VstInt32>(block));
        benchmark::ClobberMemory();
    });
}

void BM_SetParameter(benchmark::State& state) {
    host::LoadedPlugin plugin;
    vst::AEffect* effect = openModule(state, plugin);
    if (effect == nullptr) return;
    float value = 0.0f;
    std::int32_t index = 0;
    measure(state, 1.0, [&] {
        effect->setParameter(effect, index, value);
        index = (index + 1) & 3;
        value = value < 0.99f ? value + 0.01f : 0.0f;
    });
}

void BM_GetParameter(benchmark::State& state) {
    host::LoadedPlugin plugin;
    vst::AEffect* effect = openModule(state, plugin);
    if (effect == nullptr) return;
    std::int32_t index = 0;
    measure(state, 1.0, [&] {
        benchmark::DoNotOptimize(effect->getParameter(effect, index));
        index = (index + 1) & 3;
    });
}

void BM_GetChunk(benchmark::State& state) {
    host::LoadedPlugin plugin;
    vst::AEffect* effect = openModule(state, plugin);
    if (effect == nullptr) return;
    measure(state, 1.0, [&] {
        void* data = nullptr;
        benchmark::DoNotOptimize(effect->dispatcher(effect, vst::effGetChunk, 0, 0, &data, 0.0f));
        benchmark::DoNotOptimize(data);
    });
}

void BM_SetChunk(benchmark::State& state) {
    host::LoadedPlugin plugin;
    vst::AEffect* effect = openModule(state, plugin);
    if (effect == nullptr) return;
    std::vector<std::uint8_t> chunk = plugin.getChunk();
    if (chunk.empty()) {
        state.SkipWithError("the module gives no chunk");
        return;
    }
    measure(state, 1.0, [&] {
        benchmark::DoNotOptimize(effect->dispatcher(effect, vst::effSetChunk, 0,
                                                    static_cast<vst::VstIntPtr>(chunk.size()),
                                                    chunk.data(), 0.0f));
    });
}

// The method checked on itself: an add chain must come out at 1 cycle per add.
void BM_AddChain(benchmark::State& state) {
    constexpr std::uint64_t kBlocks = 100;
    measure(state, static_cast<double>(kBlocks * bench::kAddsPerBlock),
            [] { benchmark::DoNotOptimize(bench::addChain(kBlocks)); });
}

// --- Registration -------------------------------------------------------------------

// A benchmark timed by measure().
template <class... Args>
benchmark::internal::Benchmark* add(const std::string& name, Args&&... args) {
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)->UseManualTime();
}

void registerAll() {
    add("calibration/addChain", BM_AddChain);
    const struct {
        const char* name;
        Setting setting;
    } settings[] = {
        {"default", Setting::Default},  // program 0
        {"brokenRadio", Setting::BrokenRadio},  // program 3
        {"everyFrame", Setting::EveryFrame},
        {"likeForLike", Setting::LikeForLike},
        {"program1", Setting::Program1},
        {"program2", Setting::Program2},
        {"program4", Setting::Program4},
    };
    for (const auto& s : settings) {
        add(std::string("process/") + s.name, BM_Cycle, s.setting, false)
            ->ArgName("block")
            ->Arg(16)
            ->Arg(32)
            ->Arg(64)
            ->Arg(128)
            ->Arg(512);
    }
    for (const auto& s : settings) {
        add(std::string("kernel/") + s.name, BM_Kernel, s.setting)
            ->ArgName("block")
            ->Arg(16)
            ->Arg(32)
            ->Arg(64)
            ->Arg(128)
            ->Arg(512);
    }
    for (bool silentTail : {false, true}) {
        add(silentTail ? "tone10/loudThenSilent" : "tone10/loud", BM_Cycle, Setting::Tone10,
            silentTail)
            ->ArgName("block")
            ->Arg(128)
            ->Arg(512);
    }
    add("module/processReplacing", BM_ModuleProcessReplacing)
        ->ArgName("block")
        ->Arg(16)
        ->Arg(32)
        ->Arg(64)
        ->Arg(128)
        ->Arg(512);
    add("module/setParameter", BM_SetParameter);
    add("module/getParameter", BM_GetParameter);
    add("module/getChunk", BM_GetChunk);
    add("module/setChunk", BM_SetChunk);
}

// --- Output: one row per benchmark --------------------------------------------------------

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// With repetitions each benchmark shows one of them: the median by cycles per
// unit (a shared machine disturbs runs both ways: a slow work slice or a slow
// clock chain), time and cycles both from that repetition. Rows per stereo
// frame also show their ratio to the filter chain's bound.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    explicit TableReporter(double chainBound) : chainBound_(chainBound) {}

    bool ReportContext(const Context&) override {
        std::printf("core clock about %.2f GHz (add chain); signal path in process: %s "
                    "(the module chooses its own)\n",
                    bench::measureCyclesPerSecond() * 1e-9,
                    quarn::kernelPathName(quarn::activeKernelPath()));
        if (chainBound_ > 0.0) {
            std::printf("filter chain bound: %.2f cycles per stereo frame (a dependent "
                        "subtraction and fused multiply-add, measured)\n",
                        chainBound_);
        }
        std::printf("\n%-36s %10s %13s %9s  %s\n", "benchmark", "ns/unit", "cycles/unit",
                    "/bound", "unit");
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<std::pair<double, const Run*>> timed;
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.error_occurred) {
                print(run);
                return;
            }
            const auto cycles = run.counters.find("cycles");
            if (cycles == run.counters.end() || run.counters.find("ns") == run.counters.end()) continue;
            timed.emplace_back(cycles->second.value, &run);
        }
        if (timed.empty()) return;
        std::sort(timed.begin(), timed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        print(*timed[(timed.size() - 1) / 2].second);
    }

private:
    void print(const Run& run) const {
        std::string name = run.run_name.str();
        const std::size_t manual = name.rfind("/manual_time");
        if (manual != std::string::npos) name.erase(manual);
        if (run.error_occurred) {
            std::printf("%-36s skipped: %s\n", name.c_str(), run.error_message.c_str());
            return;
        }
        const double ns = run.counters.find("ns")->second.value;
        const double cycles = run.counters.find("cycles")->second.value;
        const bool perFrame = !startsWith(name, "calibration/") &&
                              (!startsWith(name, "module/") || startsWith(name, "module/processReplacing"));
        const char* unit = startsWith(name, "calibration/") ? "add" : perFrame ? "stereo frame" : "call";
        char ratio[32] = "";
        if (perFrame && chainBound_ > 0.0) std::snprintf(ratio, sizeof ratio, "%.3f", cycles / chainBound_);
        std::printf("%-36s %10.3f %13.2f %9s  %s\n", name.c_str(), ns, cycles, ratio, unit);
        std::fflush(stdout);
    }

    double chainBound_;
};

// Takes --kernel=<name> out of the arguments and selects that path.
bool selectKernel(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!startsWith(arg, "--kernel=")) continue;
        const std::string wanted = arg.substr(9);
        bool selected = false;
        for (quarn::KernelPath path : quarn::kKernelPaths) {
            if (wanted == quarn::kernelPathName(path)) selected = quarn::setKernelPathForTesting(path);
        }
        if (!selected) {
            std::fprintf(stderr, "crush_bench: no signal path '%s' on this processor\n",
                         wanted.c_str());
            return false;
        }
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!selectKernel(argc, argv)) return 2;
    const double chainBound = bench::measureFilterChainCycles();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!startsWith(arg, "--compare=")) continue;
        std::printf("core clock about %.2f GHz (add chain); filter chain bound: %.2f cycles per "
                    "stereo frame (a dependent subtraction and fused multiply-add, measured)\n",
                    bench::measureCyclesPerSecond() * 1e-9, chainBound);
        return bench::compareModules(pluginPath(), arg.substr(10), chainBound);
    }
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter table(chainBound);
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
