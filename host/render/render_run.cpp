// One render, and a batch of them on several threads.
#include "render_run.h"

#include "plugin_lookup.h"
#include "plugin_settings.h"
#include "render_error.h"
#include "signal_stats.h"
#include "sound_file.h"
#include "target_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace render {

namespace {

// Compared with input plus tail, so 29 s of audio with a 1 s tail does get a bar.
constexpr double kProgressFromSeconds = 30.0;  // shorter renders show no bar

// Redraws one stderr line with a carriage return. renderFile calls update() once per block, but
// only a new whole percent prints. The destructor wipes the bar when an exception ends the render,
// so a message printed later starts on an empty line.
class Progress {
public:
    // A total of zero turns the bar off, which also keeps update() from dividing by zero.
    Progress(sf_count_t totalFrames, bool shown)
        : total(totalFrames), enabled(shown && total > 0) {}
    ~Progress() { clear(); }

    void update(sf_count_t done) {
        if (!enabled) return;
        // Capped at the total, because the length in the header and the frames really read may
        // differ. 900 of 1200 frames give 75, which fills 30 of the 40 cells.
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
        // Nothing drawn means nothing to erase. The reset below makes a second call do nothing,
        // such as the destructor's after renderFile has already cleared the bar.
        if (!enabled || shownPercent < 0) return;
        // Sixty blanks cover the 57 characters of the drawn line.
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
        shownPercent = -1;
    }

private:
    sf_count_t total;
    bool enabled;
    int shownPercent = -1;
};

// Formats libsndfile can stream without going back to the header.
bool streams(int format) {
    // Only the container bits decide, so the subtype plays no part: Vorbis and Opus in Ogg both
    // pass, as does any AU encoding.
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_AU || container == SF_FORMAT_OGG;
}

bool isStream(int fd) {
    struct stat status {};
    // A descriptor that fstat cannot examine counts as a stream, the stricter answer. Standard
    // output redirected to a regular file is no stream and may take any format.
    return ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
}

// Renders one file; returns the number of clipped samples. `plugin`: the
// plug-in file, found once for all files.
long long renderFile(const Options& options, const std::string& pluginFile, const std::string& input,
                     const std::string& outputName, bool showProgress) {
    // The targets are checked before the input is opened, and the input before the plug-in is
    // loaded, so a refused name costs no further work.
    const bool toStdout = outputName == "-";
    if (!toStdout) checkReplaceable(outputName, "OUTPUT", FileKind::Audio, options.force);
    checkSaveTargets(options);

    SoundReader reader(input);
    const int channels = reader.channels();
    const int rate = reader.info().samplerate;
    if (channels > 2) {
        throw RenderError(quoted(input) + " has " + std::to_string(channels) +
                          " channels; only mono and stereo files can be rendered");
    }
    // Standard input and standard output have no path to compare, so "-" on either side skips this
    // check.
    if (input != "-" && !toStdout && sameFile(input, outputName)) {
        throw RenderError("OUTPUT " + quoted(outputName) + " is the INPUT file");
    }
    // Either name may be empty when its option was not given. Equal names are refused by their
    // text, before sameFile compares the output with the state file.
    for (const std::string& saved : {options.saveState, options.savePreset}) {
        if (!saved.empty() && (sameFile(input, saved) || saved == outputName ||
                               sameFile(outputName, saved))) {
            throw RenderError("state file " + quoted(saved) + " is INPUT or OUTPUT");
        }
    }
    const int format =
        chooseOutputFormat(reader.info().format, options.format, outputName, channels, rate);
    // Formats that complete their header after the audio need a target they can seek in. A pipe is
    // refused here, before the plug-in runs.
    if (toStdout && isStream(STDOUT_FILENO) && !streams(format)) {
        throw RenderError(describeFormat(format) +
                          " cannot be written to a pipe; choose --format au16, au24, au32, "
                          "au32f, vorbis or opus, or redirect standard output to a file");
    }

    PluginControl plugin(pluginFile);
    host::LoadedPlugin& host = plugin.host();
    // VST 2 expects the rate and block size while the plug-in is suspended, so both are set well
    // before resume() below.
    host.setSampleRate(static_cast<float>(rate));
    host.setBlockSize(options.blockSize);
    const bool edited = applySettings(plugin, options);
    // Taken before any audio is processed, so the saved settings are those applySettings left and
    // not what the render may change. They reach commitSaved only once the audio is finished.
    const SavedSettings saved = saveSettings(plugin, options, edited);

    // Stays null for standard output, which has nothing to commit. Declared before the writer, so
    // when an exception unwinds, the writer closes its sound file while the owner of the
    // descriptor still exists.
    std::unique_ptr<PendingFile> output;
    if (!toStdout) output = std::make_unique<PendingFile>(outputName);
    SoundWriter writer(toStdout ? STDOUT_FILENO : output->fd(),
                       toStdout ? "standard output" : outputName, format, channels, rate,
                       options.dither);
    // Before the first write, so that libsndfile can place the tags in the header.
    writer.setTags(reader.tags());
    const auto block = static_cast<std::size_t>(options.blockSize);
    const int ins = plugin.numInputs(), outs = plugin.numOutputs();
    std::vector<float> inFrames(block * static_cast<std::size_t>(channels));
    std::vector<float> outFrames(inFrames.size());
    std::vector<std::vector<float>> inBuffers(static_cast<std::size_t>(ins),
                                              std::vector<float>(block));
    std::vector<std::vector<float>> outBuffers(static_cast<std::size_t>(outs),
                                               std::vector<float>(block));
    // The pointers stay valid for the whole render because the buffers are never resized after
    // this. Each holds one full block; shorter blocks use only the front of it.
    std::vector<float*> inPointers, outPointers;
    for (auto& b : inBuffers) inPointers.push_back(b.data());
    for (auto& b : outBuffers) outPointers.push_back(b.data());

    // Transport: playing from the start at 120 bpm, 4/4.
    vst::VstTimeInfo& time = host.timeInfo();
    // The loop moves samplePos and ppqPos through this reference before each block, without
    // another setTimeInfo call.
    time = vst::VstTimeInfo{};
    time.sampleRate = rate;
    time.tempo = 120.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    // The valid bits tell the plug-in which fields it may rely on: tempo and time signature are
    // set here, the beat position in the loop.
    time.flags = vst::kVstTransportPlaying | vst::kVstTempoValid | vst::kVstPpqPosValid |
                 vst::kVstTimeSigValid;
    host.setTimeInfo(time);

    // A tail of 0.5 s at 44100 Hz is 22050 frames of silence fed after the input, letting echoes
    // and the like ring out.
    const sf_count_t tailFrames = std::llround(options.tailSeconds * rate);
    // A stream's length is unknown: no bar then.
    const sf_count_t inputFrames =
        input != "-" && reader.info().frames > 0 ? reader.info().frames : 0;
    Progress progress(inputFrames + tailFrames,
                      showProgress && inputFrames > 0 && !options.quiet &&
                          ::isatty(STDERR_FILENO) != 0 &&
                          inputFrames + tailFrames >= kProgressFromSeconds * rate);

    host.resume();
    sf_count_t done = 0, tailLeft = tailFrames;
    bool inputLeft = true;
    // Each pass handles one block, first of input and then of tail. With blocks of 512, 1000 input
    // frames and a tail of 600, the plug-in gets 512, 488, 512 and 88 frames.
    for (;;) {
        sf_count_t frames = 0;
        if (inputLeft) {
            frames = reader.read(inFrames.data(), static_cast<sf_count_t>(block));
            inputLeft = frames > 0;
        }
        // Tested again rather than with else: the pass whose read finds the end goes straight on
        // to the tail, so no empty block reaches the plug-in.
        if (!inputLeft) {
            frames = std::min<sf_count_t>(static_cast<sf_count_t>(block), tailLeft);
            if (frames == 0) break;
            tailLeft -= frames;
            // The buffer still holds the last audio read, which would otherwise repeat through the
            // tail.
            std::fill(inFrames.begin(), inFrames.end(), 0.0f);
        }
        const auto n = static_cast<std::size_t>(frames);
        for (int j = 0; j < ins; ++j) {
            float* to = inBuffers[static_cast<std::size_t>(j)].data();
            if (j >= 2) {
                std::fill(to, to + n, 0.0f);  // inputs beyond stereo get silence
                continue;
            }
            // A mono file has only channel 0, so min(j, 0) feeds it to both of the first two
            // inputs.
            const auto from = static_cast<std::size_t>(std::min(j, channels - 1));
            for (std::size_t f = 0; f < n; ++f)
                to[f] = inFrames[f * static_cast<std::size_t>(channels) + from];
        }
        // An output the plug-in leaves untouched is then silent instead of repeating the previous
        // block.
        for (auto& b : outBuffers)
            std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);

        // The position of the block's first frame, hence set before done advances. At 48000 Hz,
        // frame 48000 is 1 s in, which at 120 bpm is beat position 2.
        time.samplePos = static_cast<double>(done);
        time.ppqPos = static_cast<double>(done) / rate * time.tempo / 60.0;
        host.process(ins > 0 ? inPointers.data() : nullptr, outPointers.data(),
                     static_cast<vst::VstInt32>(frames));

        // A mono file takes the first output; stereo takes the first two.
        for (int k = 0; k < channels; ++k) {
            // A plug-in with one output gives that output to both channels of a stereo file.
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
    // Closes the sound file and throws on late write errors, so it has to precede the commits: a
    // failed render then commits nothing.
    writer.finish();

    std::vector<std::unique_ptr<PendingFile>> files;
    commitSaved(options, saved, files);
    if (output) output->commit();
    // The state files commitSaved added to the list follow the audio, so they are not committed
    // when committing the output throws.
    for (auto& file : files) file->commit();
    return writer.clipped();
}

// Goes to stderr, so it cannot mix with audio written to standard output.
void reportClipping(long long clipped, const std::string& output) {
    if (clipped > 0) {
        std::fprintf(stderr, "crush-render: clipped %lld samples in %s\n", clipped,
                     output == "-" ? "standard output" : quoted(output).c_str());
    }
}

}  // namespace

void runRender(const Options& options) {
    const std::string pluginFile = pluginPath(options);
    reportClipping(renderFile(options, pluginFile, options.input, options.output, true),
                   options.output);
}

namespace {

// The file name part of a path.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DIR/NAME of INPUT, with the suffix before the extension; with --format, the
// extension of its container where the kept one names another.
std::string batchOutput(const Options& options, const std::string& input) {
    std::string name = baseName(input);
    // A dot at the very start belongs to the name: "take.one.wav" splits into "take.one" and
    // ".wav", while ".wav" is all stem.
    const std::size_t dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    // With aiff24, "song.aif" keeps ".aif"; with flac24 it becomes "song.flac".
    if (!options.format.empty()) ext = extensionForFormat(options.format, name);
    return options.outputDir + "/" + stem + options.suffix + ext;
}

// The folder of --output-dir, made when missing; its parent must exist.
void makeOutputFolder(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            throw RenderError("--output-dir " + quoted(folder) + " is no folder");
        }
        return;
    }
    // EEXIST is accepted because something else may create the folder between the stat above and
    // this call.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        // Copied first, since building the message may change errno.
        const int error = errno;
        throw RenderError("cannot create --output-dir " + quoted(folder) +
                          (error == ENOENT
                               ? ": its parent folder " + quoted(folderOf(folder)) + " does not exist"
                               : std::string(": ") + std::strerror(error)));
    }
}

// One slot per input. Only the worker that claimed the index writes it, and it is read after the
// threads are joined, so no lock is needed.
struct BatchResult {
    bool ok = false;
    long long clipped = 0;
    std::string error;
};

}  // namespace

// All names are checked before the plug-in is looked up, the folder made or a file rendered, so a
// refused batch writes nothing.
void runBatch(const Options& options) {
    std::vector<std::string> outputs;
    for (const std::string& input : options.inputs) {
        if (input == "-") throw usageError("standard input works with one INPUT and no --output-dir");
        outputs.push_back(batchOutput(options, input));
    }
    // Inputs from different folders can share a name: a/kick.wav and b/kick.wav lead to the same
    // output, which two workers could write at once.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[i] == outputs[j]) {
                throw RenderError(quoted(options.inputs[j]) + " and " + quoted(options.inputs[i]) +
                                  " would both be written to " + quoted(outputs[i]));
            }
        }
    }
    const std::string pluginFile = pluginPath(options);
    makeOutputFolder(options.outputDir);

    std::vector<BatchResult> results(options.inputs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each index to exactly one worker. A worker that draws an
        // index past the end stops.
        for (std::size_t i = next++; i < results.size(); i = next++) {
            BatchResult& result = results[i];
            // An exception leaving a thread's function would end the whole process. Kept as text,
            // it fails only this file and the worker takes the next one.
            try {
                result.clipped = renderFile(options, pluginFile, options.inputs[i], outputs[i], false);
                result.ok = true;
            } catch (const std::bad_alloc&) {
                result.error = "out of memory";
            } catch (const std::exception& error) {
                result.error = error.what();
            }
        }
    };
    // hardware_concurrency() returns 0 when the number is unknown. There are no more workers than
    // files: 3 files on 8 cores use 3.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t jobs = std::min<std::size_t>(
        results.size(), options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores);
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works too: 4 jobs start 3 threads.
    for (std::size_t t = 1; t < jobs; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();

    std::size_t failed = 0;
    // Reported after the join, in the order of the inputs, whichever finished first.
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].ok) {
            reportClipping(results[i].clipped, outputs[i]);
        } else {
            ++failed;
            printError(options.inputs[i] + ": " + results[i].error);
        }
    }
    std::fprintf(stderr, "crush-render: rendered %zu of %zu files", results.size() - failed,
                 results.size());
    if (failed > 0) std::fprintf(stderr, "; %zu failed", failed);
    std::fprintf(stderr, "\n");
    if (failed > 0) throw BatchFailed();
}

}  // namespace render
