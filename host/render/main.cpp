// crush-render: renders an audio file through a VST 2.4 plug-in.
#include "demo_signal.h"
#include "options.h"
#include "pending_file.h"
#include "plugin_control.h"
#include "render_error.h"
#include "signal_stats.h"
#include "sound_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace render {
namespace {

constexpr const char* kPluginFile = "crush_plugin.so";
constexpr double kProgressFromSeconds = 30.0;  // shorter renders show no bar
constexpr std::size_t kMostStateBytes = std::size_t{16} << 20;

// --- Files -----------------------------------------------------------------------

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "";
    return folderOf(std::string(buffer, static_cast<std::size_t>(length)));
}

// The plug-in of --plugin, else the first of: next to this program, the
// install layout (bin/ and lib/vst/), the build this program came from.
std::string pluginPath(const Options& options) {
    // dlopen looks a bare file name up in the library path, not here.
    if (!options.plugin.empty()) {
        return options.plugin.find('/') == std::string::npos ? "./" + options.plugin
                                                             : options.plugin;
    }
    std::vector<std::string> candidates;
    const std::string folder = executableFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + "/" + kPluginFile);
        candidates.push_back(folder + "/../lib/vst/" + kPluginFile);
    }
    candidates.emplace_back(CRUSH_RENDER_BUILD_PLUGIN);
    for (const std::string& path : candidates) {
        if (!isRegularFile(path)) continue;
        char resolved[PATH_MAX];
        return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    }
    throw RenderError(std::string("no ") + kPluginFile + " found next to crush-render or in " +
                      candidates.back() + "; name one with --plugin FILE");
}

// Same file: the same inode, so also through symlinks, "./" and hard links.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void checkNewFile(const std::string& path, const char* what) {
    if (path == "-") throw RenderError(std::string(what) + " must be a file, not standard output");
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw RenderError(std::string(what) + " " + quoted(path) + " is a folder");
    }
}

std::vector<std::uint8_t> readStateFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RenderError("cannot read state " + quoted(path) + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kMostStateBytes) {
            throw RenderError("state " + quoted(path) + " is too large to be a state chunk");
        }
    }
    if (in.bad()) throw RenderError("cannot read state " + quoted(path));
    if (bytes.empty()) throw RenderError("state " + quoted(path) + " is empty");
    return bytes;
}

// Writes a state chunk into its pending file, ready to be committed.
void writeState(PendingFile& file, const std::vector<std::uint8_t>& chunk) {
    std::size_t done = 0;
    while (done < chunk.size()) {
        const ssize_t n = ::write(file.fd(), chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw RenderError("cannot write " + quoted(file.target()) + ": " +
                              std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

// --- Settings --------------------------------------------------------------------

void applySettings(PluginControl& plugin, const Options& options) {
    if (!options.loadState.empty()) {
        plugin.loadState(readStateFile(options.loadState), options.loadState);
    }
    if (!options.program.empty()) plugin.selectProgram(plugin.findProgram(options.program));
    for (const std::string& setting : options.sets) {
        const std::size_t at = setting.find('=');
        const int index = plugin.findParameter(setting.substr(0, at));
        plugin.setFromText(index, setting.substr(at + 1));
    }
}

struct Table {
    std::vector<std::vector<std::string>> rows;

    // Columns two spaces apart, so that names with single spaces stay one field.
    void print(const char* indent) const {
        std::vector<std::size_t> widths;
        for (const auto& row : rows) {
            if (widths.size() < row.size()) widths.resize(row.size(), 0);
            for (std::size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], row[c].size());
        }
        for (const auto& row : rows) {
            std::string line = indent;
            for (std::size_t c = 0; c < row.size(); ++c) {
                line += row[c];
                if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            std::printf("%s\n", line.c_str());
        }
    }
};

// The range comes from the display texts at normalized 0 and 1; the value
// is put back exactly afterwards.
void printList(PluginControl& plugin, const std::vector<std::string>& defaults) {
    host::LoadedPlugin& host = plugin.host();
    std::printf("%s\n", plugin.description().c_str());
    std::printf("plug-in file: %s\n", plugin.path().c_str());
    std::printf("%d inputs, %d outputs\n\n", plugin.numInputs(), plugin.numOutputs());

    std::printf("Parameters:\n");
    Table parameters;
    parameters.rows.push_back({"index", "id", "name", "min", "max", "default", "current", "unit"});
    for (int i = 0; i < plugin.numParameters(); ++i) {
        const float saved = host.getParameter(i);
        const std::string current = plugin.displayText(i);
        host.setParameter(i, 0.0f);
        const std::string low = plugin.displayText(i);
        host.setParameter(i, 1.0f);
        const std::string high = plugin.displayText(i);
        host.setParameter(i, saved);
        const ParameterEntry& entry = plugin.parameters()[static_cast<std::size_t>(i)];
        parameters.rows.push_back({std::to_string(i), entry.id.empty() ? "-" : entry.id, entry.name,
                                   low, high, defaults[static_cast<std::size_t>(i)], current,
                                   plugin.unitText(i)});
    }
    parameters.print("  ");

    std::printf("\nPrograms:\n");
    const int current = plugin.currentProgram();
    Table programs;
    for (int p = 0; p < plugin.numPrograms(); ++p) {
        programs.rows.push_back(
            {p == current ? "*" : " ", std::to_string(p), plugin.programName(p)});
    }
    programs.print("  ");
}

std::vector<std::string> displayTexts(PluginControl& plugin) {
    std::vector<std::string> texts;
    for (int i = 0; i < plugin.numParameters(); ++i) texts.push_back(plugin.displayText(i));
    return texts;
}

void runSettings(const Options& options) {
    if (!options.saveState.empty()) checkNewFile(options.saveState, "state file");
    PluginControl plugin(pluginPath(options));
    const std::vector<std::string> defaults = displayTexts(plugin);
    applySettings(plugin, options);
    if (options.list) printList(plugin, defaults);
    if (!options.saveState.empty()) {
        const std::vector<std::uint8_t> chunk = plugin.saveState();
        PendingFile file(options.saveState);
        writeState(file, chunk);
        file.commit();
    }
}

// --- Rendering -------------------------------------------------------------------

class Progress {
public:
    Progress(sf_count_t totalFrames, bool shown)
        : total(totalFrames), enabled(shown && total > 0) {}
    ~Progress() { clear(); }

    void update(sf_count_t done) {
        if (!enabled) return;
        const int percent = static_cast<int>(100 * std::min(done, total) / total);
        if (percent == shownPercent) return;
        shownPercent = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%",
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent);
        std::fflush(stderr);
    }
    void clear() {
        if (!enabled || shownPercent < 0) return;
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
        shownPercent = -1;
    }

private:
    sf_count_t total;
    bool enabled;
    int shownPercent = -1;
};

void runRender(const Options& options) {
    if (options.input == "-") throw RenderError("INPUT must be a file, not standard input");
    checkNewFile(options.output, "OUTPUT");
    if (!options.saveState.empty()) checkNewFile(options.saveState, "state file");

    SoundReader reader(options.input);
    const int channels = reader.channels();
    const int rate = reader.info().samplerate;
    if (channels > 2) {
        throw RenderError(quoted(options.input) + " has " + std::to_string(channels) +
                          " channels; only mono and stereo files can be rendered");
    }
    if (sameFile(options.input, options.output)) {
        throw RenderError("OUTPUT " + quoted(options.output) + " is the INPUT file");
    }
    if (!options.saveState.empty() &&
        (sameFile(options.input, options.saveState) || options.saveState == options.output ||
         sameFile(options.output, options.saveState))) {
        throw RenderError("state file " + quoted(options.saveState) + " is INPUT or OUTPUT");
    }
    const int format =
        chooseOutputFormat(reader.info().format, options.format, options.output, channels, rate);

    PluginControl plugin(pluginPath(options));
    host::LoadedPlugin& host = plugin.host();
    host.setSampleRate(static_cast<float>(rate));
    host.setBlockSize(options.blockSize);
    applySettings(plugin, options);
    std::vector<std::uint8_t> chunk;
    if (!options.saveState.empty()) chunk = plugin.saveState();

    PendingFile output(options.output);
    SoundWriter writer(output.fd(), options.output, format, channels, rate);

    const auto block = static_cast<std::size_t>(options.blockSize);
    const int ins = plugin.numInputs(), outs = plugin.numOutputs();
    std::vector<float> inFrames(block * static_cast<std::size_t>(channels));
    std::vector<float> outFrames(inFrames.size());
    std::vector<std::vector<float>> inBuffers(static_cast<std::size_t>(ins),
                                              std::vector<float>(block));
    std::vector<std::vector<float>> outBuffers(static_cast<std::size_t>(outs),
                                               std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    for (auto& b : inBuffers) inPointers.push_back(b.data());
    for (auto& b : outBuffers) outPointers.push_back(b.data());

    // Transport: playing from the start at 120 bpm, 4/4.
    vst::VstTimeInfo& time = host.timeInfo();
    time = vst::VstTimeInfo{};
    time.sampleRate = rate;
    time.tempo = 120.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = vst::kVstTransportPlaying | vst::kVstTempoValid | vst::kVstPpqPosValid |
                 vst::kVstTimeSigValid;
    host.setTimeInfo(time);

    const sf_count_t tailFrames = std::llround(options.tailSeconds * rate);
    const sf_count_t inputFrames = reader.info().frames > 0 ? reader.info().frames : 0;
    Progress progress(inputFrames + tailFrames,
                      !options.quiet && ::isatty(STDERR_FILENO) != 0 &&
                          inputFrames + tailFrames >= kProgressFromSeconds * rate);

    host.resume();
    sf_count_t done = 0, tailLeft = tailFrames;
    bool inputLeft = true;
    for (;;) {
        sf_count_t frames = 0;
        if (inputLeft) {
            frames = reader.read(inFrames.data(), static_cast<sf_count_t>(block));
            inputLeft = frames > 0;
        }
        if (!inputLeft) {
            frames = std::min<sf_count_t>(static_cast<sf_count_t>(block), tailLeft);
            if (frames == 0) break;
            tailLeft -= frames;
            std::fill(inFrames.begin(), inFrames.end(), 0.0f);
        }
        const auto n = static_cast<std::size_t>(frames);
        for (int j = 0; j < ins; ++j) {
            float* to = inBuffers[static_cast<std::size_t>(j)].data();
            if (j >= 2) {
                std::fill(to, to + n, 0.0f);  // inputs beyond stereo get silence
                continue;
            }
            const auto from = static_cast<std::size_t>(std::min(j, channels - 1));
            for (std::size_t f = 0; f < n; ++f)
                to[f] = inFrames[f * static_cast<std::size_t>(channels) + from];
        }
        for (auto& b : outBuffers)
            std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);

        time.samplePos = static_cast<double>(done);
        time.ppqPos = static_cast<double>(done) / rate * time.tempo / 60.0;
        host.process(ins > 0 ? inPointers.data() : nullptr, outPointers.data(),
                     static_cast<vst::VstInt32>(frames));

        // A mono file takes the first output; stereo takes the first two.
        for (int k = 0; k < channels; ++k) {
            const float* from = outBuffers[static_cast<std::size_t>(std::min(k, outs - 1))].data();
            for (std::size_t f = 0; f < n; ++f)
                outFrames[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k)] =
                    from[f];
        }
        writer.write(outFrames.data(), frames);
        done += frames;
        progress.update(done);
    }
    host.suspend();
    progress.clear();
    writer.finish();

    if (!options.saveState.empty()) {
        PendingFile state(options.saveState);
        writeState(state, chunk);
        output.commit();
        state.commit();
    } else {
        output.commit();
    }
}

int run(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    switch (options.mode) {
        case Mode::Help:
            std::fputs(usageText(), stdout);
            break;
        case Mode::Version:
            std::printf("crush-render %s\n", CRUSH_RENDER_VERSION);
            break;
        case Mode::DemoSignal:
            checkNewFile(options.infoFile, "demo signal file");
            writeDemoSignal(options.infoFile);
            break;
        case Mode::Stats:
            printStats(measureFile(options.infoFile));
            break;
        case Mode::Samples:
            printSamples(options.infoFile, options.fromSeconds, options.lengthSeconds);
            break;
        case Mode::Settings:
            runSettings(options);
            break;
        case Mode::Render:
            runRender(options);
            break;
    }
    if (std::fflush(stdout) != 0) throw RenderError("cannot write to standard output");
    return kExitOk;
}

void printError(const std::string& message) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "crush-render: error: %s\n", line.c_str());
}

}  // namespace
}  // namespace render

int main(int argc, char** argv) {
    render::installCleanupHandlers();
    try {
        return render::run(argc, argv);
    } catch (const render::RenderError& error) {
        render::printError(error.what());
        return error.status();
    } catch (const std::bad_alloc&) {
        render::printError("out of memory");
    } catch (const std::exception& error) {
        render::printError(error.what());
    }
    return render::kExitFailure;
}
