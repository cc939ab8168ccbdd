// crush-render through the real binary: each test runs it in a fresh folder
// on small files it writes itself, and checks the files it leaves.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An unset variable and an empty one both come back as "", so SetUp() can test for either with
// empty(). The null check is needed because a std::string must not be built from a null pointer.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A file that cannot be opened reads as "", the same as an empty file. Binary mode keeps every
// byte, which the comparison of saved state files relies on.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed at the end of the statement. The file is
// therefore complete before a child process opens it.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns "" when the folder cannot be created, and SetUp() turns that into a test failure. An
// empty TMPDIR counts as unset and falls back to /tmp.
std::string makeTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/crush-render-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // null byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return "";
    return name.data();
}

// Deletes depth first, because rmdir only removes an empty folder. Failures are ignored: this is
// cleanup, and a path that cannot be opened just falls through to rmdir.
void removeTree(const std::string& path) {
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat status {};
            // lstat looks at the entry itself, so a symlink to a folder is unlinked and not
            // descended into. With stat, the recursion could delete files outside the test folder.
            if (::lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                removeTree(child);
            } else {
                ::unlink(child.c_str());
            }
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

// --- Audio files ---------------------------------------------------------------------

struct Audio {
    int format = 0;
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved

    // Counts whole frames: 6002 stereo samples are 3001 frames. A default Audio has 0 channels,
    // and the check keeps that from dividing by zero.
    std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
    // Picks one channel out of the interleaved samples: channel 1 of a stereo file takes indices
    // 1, 3, 5 and so on. `c` counts from 0 and must be below `channels`.
    std::vector<float> channel(int c) const {
        std::vector<float> out;
        for (std::size_t f = 0; f < frames(); ++f) out.push_back(samples[f * channels + c]);
        return out;
    }
};

// With `extremes`, the first frame holds the lowest and highest integer
// values, then the samples follow.
void writeAudio(const std::string& path, int format, int channels, int rate,
                const std::vector<float>& samples, bool extremes = false) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion leaves only this helper, not the test that called it. It is allowed here
    // because the function returns void.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (extremes) {
        // Every channel gets the lowest value, then the last one is overwritten with the highest.
        // In stereo, the left sample is the minimum and the right the maximum; in mono only the
        // maximum would remain.
        std::vector<int> frame(static_cast<std::size_t>(channels), INT32_MIN);
        frame.back() = INT32_MAX;
        EXPECT_EQ(sf_writef_int(file, frame.data(), 1), 1);
    }
    // The library counts in frames here, so the sample count is divided by the channels. Samples
    // beyond the last whole frame would not be written.
    EXPECT_EQ(
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels)),
        static_cast<sf_count_t>(samples.size() / channels));
    // Closing completes the header and flushes the data, so it must happen before the renderer or
    // readAudio() opens the file.
    sf_close(file);
}

// Uses ADD_FAILURE because a fatal assertion cannot appear in a function that returns a value.
// After a failed open the caller goes on with an empty Audio: 0 channels, 0 frames.
Audio readAudio(const std::string& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.format = info.format;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    // Sized before the read, since the library writes straight into the buffer. Integer formats
    // arrive scaled to floats, so a 16-bit -32768 reads as -1.0.
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, audio.samples.data(), info.frames), info.frames);
    sf_close(file);
    return audio;
}

// A deterministic test signal: two partials and a little noise, below full scale.
std::vector<float> testSignal(int channels, int frames, int rate) {
    std::vector<float> samples;
    // The fixed seed makes two calls with the same arguments return the same samples, so separate
    // renders can be compared exactly.
    std::uint32_t noise = 12345;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // The generator steps once per sample, not per frame, so the channels get different
            // noise. Unsigned overflow wraps by definition and is part of the sequence.
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(f) / rate;
            // Each channel has its own low partial, 220 Hz for channel 0 and 330 Hz for channel 1,
            // so swapped channels would show. The shifted noise is a 24-bit value, scaled to
            // between -0.025 and 0.025, so the sum stays within 0.6 + 0.2 + 0.025 = 0.825.
            const double value = 0.6 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) +
                                 0.2 * std::sin(2 * M_PI * 1375.0 * t) +
                                 0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
            samples.push_back(static_cast<float>(value));
        }
    }
    return samples;
}

// --- Running the binary --------------------------------------------------------------

struct Outcome {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

// Decodes the raw value from waitpid in the shell's manner: exit code 2 gives 2, death by SIGTERM
// (15) gives 143. Anything else gives -1.
int exitStatus(int wait) {
    if (WIFEXITED(wait)) return WEXITSTATUS(wait);
    if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
    return -1;
}

// Gives each test two fresh folders: `folder`, where the renderer runs and leaves its files, and
// `captures` for its output streams. run() starts the program and waits for it, render() adds the
// checks of a successful render, and entries() shows what was left behind.
class RenderTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown() still runs. That is why TearDown()
    // checks each folder name before removing it.
    void SetUp() override {
        renderer = environment("CRUSH_RENDER");
        plugin = environment("CRUSH_PLUGIN");
        ASSERT_FALSE(renderer.empty()) << "CRUSH_RENDER is not set";
        ASSERT_FALSE(plugin.empty()) << "CRUSH_PLUGIN is not set";
        folder = makeTempFolder();
        captures = makeTempFolder();
        ASSERT_FALSE(folder.empty());
        ASSERT_FALSE(captures.empty());
    }
    void TearDown() override {
        if (!folder.empty()) removeTree(folder);
        if (!captures.empty()) removeTree(captures);
    }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    // Runs crush-render in the test folder; stdout and stderr are captured
    // outside it, so the folder holds only what the renderer leaves.
    // `ownPlugin`: leave the choice of the plug-in to crush-render.
    Outcome run(const std::vector<std::string>& args, bool ownPlugin = false) const {
        // A failed fork or wait returns the default Outcome with status -1, which matches none of
        // the exit codes the tests expect.
        const pid_t child = start(args, ownPlugin);
        Outcome result;
        int wait = 0;
        if (child < 0 || ::waitpid(child, &wait, 0) != child) return result;
        result.status = exitStatus(wait);
        // Read only after waitpid has returned, when the child has written all its output. start()
        // truncates both files, so nothing from an earlier run shows up.
        result.out = readText(captures + "/stdout");
        result.err = readText(captures + "/stderr");
        return result;
    }

    // Starts crush-render as run() does and returns its process id.
    pid_t start(const std::vector<std::string>& args, bool ownPlugin = false) const {
        const std::string outPath = captures + "/stdout", errPath = captures + "/stderr";
        // Returns in the parent only: the child either becomes the renderer or leaves through
        // _exit. A negative result means that fork failed, and callers must check for it.
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Changing the folder lets the tests pass bare names such as "in.wav". It also comes
            // before execv, so a relative path in `renderer` would be looked up from the test
            // folder.
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(folder.c_str()) != 0) {
                ::_exit(127);
            }
            execInChild(args, ownPlugin);
        }
        return child;
    }

    // As run(), with stderr on a pseudo-terminal; returns what reached it.
    Outcome runOnTerminal(const std::vector<std::string>& args) const {
        Outcome result;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
        // ptsname returns a pointer to storage it may reuse, so the name is copied into a string
        // before the fork.
        const std::string slaveName = ::ptsname(master);
        const pid_t child = ::fork();
        if (child == 0) {
            const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
            // Standard output is discarded, so `out` stays empty in this Outcome. Only stderr
            // reaches the terminal, which is what a progress bar would check.
            const int out = ::open("/dev/null", O_WRONLY);
            if (slave < 0 || out < 0 || ::dup2(slave, 2) < 0 || ::dup2(out, 1) < 0 ||
                ::chdir(folder.c_str()) != 0) {
                ::_exit(127);
            }
            execInChild(args);
        }
        // Drain the terminal while the child runs, so it never blocks on it,
        // and once more after it has ended.
        int wait = 0;
        // Set once the child has been reaped. The loop still polls again after that, so output
        // written between the last empty poll and the exit is collected.
        bool ended = child < 0;
        for (;;) {
            pollfd entry{master, POLLIN, 0};
            // Waits at most 50 ms, so the loop gets back to checking the child even when it prints
            // nothing. A hang-up without POLLIN is not read.
            if (::poll(&entry, 1, 50) > 0 && (entry.revents & POLLIN) != 0) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) {
                    result.err.append(buffer, static_cast<std::size_t>(n));
                    // Goes on reading while there is data, and looks at the child only when the
                    // terminal is quiet. Long output is thus taken in several pieces of up to 4096
                    // bytes.
                    continue;
                }
            }
            if (ended) break;
            // WNOHANG returns 0 while the child is running, so `ended` stays false and `wait` is
            // not used yet.
            ended = ::waitpid(child, &wait, WNOHANG) == child;
        }
        result.status = exitStatus(wait);
        ::close(master);
        return result;
    }

    // Names in the test folder, hidden ones included.
    std::set<std::string> entries() const {
        // A set makes comparisons independent of the order in which readdir returns the names.
        std::set<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.insert(name);
            }
            ::closedir(dir);
        }
        return names;
    }

    // Renders `args` (the files last) and reads OUTPUT back.
    Audio render(std::vector<std::string> args, const std::string& input,
                 const std::string& output) const {
        // `args` is taken by value, so appending the two file names leaves the caller's list
        // alone.
        args.push_back(input);
        args.push_back(output);
        const Outcome result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        // A successful render must print nothing on stderr, so an unexpected warning fails the
        // test as well.
        EXPECT_EQ(result.err, "");
        // A failed render returns an empty Audio. Two failed renders would then compare equal, so
        // tests that compare renders also assert a frame count or non-empty samples.
        if (result.status != 0) return Audio{};
        return readAudio(path(output));
    }

    // The input holds the same samples for the same frames and rate. With a 16-bit format they are
    // rounded on writing, so exact comparisons must use the file read back, not testSignal().
    void writeStereoInput(const std::string& name, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                          int frames = 3001, int rate = 44100) const {
        writeAudio(path(name), format, 2, rate, testSignal(2, frames, rate));
    }

    std::string renderer, plugin, folder, captures;

private:
    void execInChild(const std::vector<std::string>& args, bool ownPlugin = false) const {
        std::vector<std::string> all{renderer};
        // The default plug-in goes before the test's own arguments. A case that passes another
        // --plugin relies on the later one taking effect.
        if (!ownPlugin) all.insert(all.end(), {"--plugin", plugin});
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer to the strings in `all`, so that vector must be complete before this
        // loop and stay unchanged until execv. The list has to end with a null pointer.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(renderer.c_str(), argv.data());
        ::_exit(127);
    }
};

// The fields of a --list table row: two or more spaces apart.
std::vector<std::string> tableFields(const std::string& line) {
    // Single spaces stay inside a field: "3  Broken Radio" gives "3" and "Broken Radio". Leading
    // spaces are skipped, and a blank line gives no fields.
    std::vector<std::string> fields;
    std::size_t at = line.find_first_not_of(' ');
    while (at != std::string::npos) {
        const std::size_t gap = line.find("  ", at);
        fields.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
        at = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
    }
    return fields;
}

// --- Settings --------------------------------------------------------------------------

TEST_F(RenderTest, ProgramByNameOrNumberGivesTheSameRender) {
    writeStereoInput("in.wav");
    const Audio plain = render({}, "in.wav", "plain.wav");
    const Audio byNumber = render({"--program", "3"}, "in.wav", "number.wav");
    const Audio byName = render({"--program", "broken RADIO"}, "in.wav", "name.wav");
    // Shows that the render really produced its frames, so the equality below cannot come from two
    // empty results.
    ASSERT_EQ(byNumber.frames(), 3001u);
    EXPECT_EQ(byName.samples, byNumber.samples);
    // Guards against --program being ignored altogether, which would make the other two renders
    // equal as well.
    EXPECT_NE(plain.samples, byNumber.samples);
}

TEST_F(RenderTest, ParametersByIdNameOrIndexMatchTheProgram) {
    writeStereoInput("in.wav");
    const Audio program = render({"--program", "Broken Radio"}, "in.wav", "program.wav");
    // Broken Radio is bits 4, downsample 12, tone 35, mix 100; id, name and
    // index in any letter case, the values as a host user types them.
    const Audio sets = render(
        {"--set", "bits=4", "--set", "DOWNSAMPLE=12", "--set", "Tone=35 %", "--set", "3=100"},
        "in.wav", "sets.wav");
    ASSERT_FALSE(program.samples.empty());
    EXPECT_EQ(sets.samples, program.samples);
}

TEST_F(RenderTest, SettingsApplyInOrderAfterTheProgram) {
    writeStereoInput("in.wav");
    const Audio input = readAudio(path("in.wav"));
    // The later mix wins over the earlier one and both over the program's,
    // wherever --program stands: mix 0 is the dry input, bit for bit.
    const Audio dry =
        render({"--set", "mix=50", "--set", "mix=0", "--program", "3"}, "in.wav", "dry.wav");
    // Compared with the input as read back from its file. Those samples are already rounded to 16
    // bits, so a dry render can match them exactly.
    EXPECT_EQ(dry.samples, input.samples);
}

TEST_F(RenderTest, StateSavedAndLoadedRendersIdentically) {
    writeStereoInput("in.wav");
    const Audio saved = render(
        {"--program", "2", "--set", "bits=5.5", "--set", "tone=47", "--save-state", "render.state"},
        "in.wav", "saved.wav");
    const Audio loaded = render({"--load-state", "render.state"}, "in.wav", "loaded.wav");
    const Audio plain = render({}, "in.wav", "plain.wav");
    ASSERT_FALSE(saved.samples.empty());
    EXPECT_EQ(loaded.samples, saved.samples);
    // Without this check, a program that ignored both the settings and the state file would pass.
    EXPECT_NE(plain.samples, saved.samples);

    // Without files to render, the state alone; --list in between changes nothing.
    ASSERT_EQ(run({"--program", "1", "--save-state", "alone.state"}).status, 0);
    ASSERT_EQ(run({"--program", "1", "--list", "--save-state", "listed.state"}).status, 0);
    // Compares the saved files byte for byte, so listing the parameters must not alter what is
    // saved.
    EXPECT_EQ(readText(path("listed.state")), readText(path("alone.state")));
    EXPECT_EQ(render({"--load-state", "alone.state"}, "in.wav", "a.wav").samples,
              render({"--program", "1"}, "in.wav", "b.wav").samples);
}

TEST_F(RenderTest, ListShowsRangesValuesAndPrograms) {
    const Outcome result = run({"--program", "Broken Radio", "--set", "mix=50", "--list"});
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) rows.push_back(tableFields(line));
    // True when one row matches in every field. The position of the row is left open, so headings
    // and other lines in the listing do not matter.
    auto has = [&](const std::vector<std::string>& wanted) {
        return std::find(rows.begin(), rows.end(), wanted) != rows.end();
    };
    // index, id, name, min, max, default, current, unit
    EXPECT_TRUE(has({"0", "bits", "Bits", "1.0", "16.0", "8.0", "4.0", "bit"})) << result.out;
    EXPECT_TRUE(has({"1", "downsample", "Downsample", "1.0", "64.0", "2.0", "12.0", "x"}))
        << result.out;
    EXPECT_TRUE(has({"2", "tone", "Tone", "0", "100", "80", "35", "%"})) << result.out;
    EXPECT_TRUE(has({"3", "mix", "Mix", "0", "100", "100", "50", "%"})) << result.out;
    EXPECT_TRUE(has({"0", "Init 8-bit"})) << result.out;
    EXPECT_TRUE(has({"1", "12-bit Sampler"})) << result.out;
    EXPECT_TRUE(has({"2", "Console Grit"})) << result.out;
    // The marker is a field of its own, so the selected program has three fields and the others
    // two. Setting mix to 50 afterwards does not remove the mark from Broken Radio.
    EXPECT_TRUE(has({"*", "3", "Broken Radio"})) << result.out;
    EXPECT_TRUE(has({"4", "Subtle Dust"})) << result.out;
}

TEST_F(RenderTest, DefaultPluginIsTheOneBuiltAlongside) {
    const Outcome result = run({"--list"}, true);
    ASSERT_EQ(result.status, 0) << result.err;
    char resolved[PATH_MAX];
    // Links and relative parts are resolved first, because the listing is expected to show the
    // fully resolved path.
    ASSERT_NE(::realpath(plugin.c_str(), resolved), nullptr);
    EXPECT_NE(result.out.find(std::string("plug-in file: ") + resolved + "\n"), std::string::npos)
        << result.out;
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. The
    // other tests use the same form.
    EXPECT_EQ(result.out.rfind("QUARN Crush by QUARN Audio, version 1000\n", 0), 0u) << result.out;
}

// --- Audio files -------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    int format;
};

TEST_F(RenderTest, EachFormatIsKeptAndPassesDrySamplesExactly) {
    const FormatCase cases[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24}, {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " format 0x" + std::to_string(c.format));
        const std::string in = std::string("in.") + c.name, out = std::string("out.") + c.name;
        // The extra frame makes 1501 in all. It checks that the ends of the integer range come
        // through a dry render without being clipped or wrapped.
        writeAudio(path(in), c.format, 2, 48000, testSignal(2, 1500, 48000), true);
        const Audio input = readAudio(path(in));
        if ((c.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
            ASSERT_EQ(input.samples[0], -1.0f);  // the integer format's lowest value
        }
        const Audio output = render({"--set", "mix=0"}, in, out);
        // The whole format word is compared, so byte order flags must match too, not just
        // container and sample type.
        EXPECT_EQ(output.format, input.format);
        EXPECT_EQ(output.rate, 48000);
        EXPECT_EQ(output.channels, 2);
        EXPECT_EQ(output.samples, input.samples);
    }
}

TEST_F(RenderTest, FormatOptionOrExtensionChoosesTheOutput) {
    struct Case {
        int input;
        const char* output;
        const char* option;  // null: none
        int expected;
    };
    // Without an option, the extension picks the container and the input the sample type: 24-bit
    // FLAC to "out.wav" gives 24-bit WAV. An unknown extension keeps the input's format. An option
    // sets both, in any letter case.
    const Case cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.AIF", nullptr, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.raw", nullptr, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.aiff", "aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "out.wav", "wav32f", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", "flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "WAV16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + (c.option ? c.option : "(no --format)"));
        // The name "in.snd" says nothing about the format, so the renderer has to recognise each
        // input by its content. Every case overwrites the same file.
        writeAudio(path("in.snd"), c.input, 2, 22050, testSignal(2, 500, 22050));
        const Audio input = readAudio(path("in.snd"));
        std::vector<std::string> args{"--set", "mix=0"};
        if (c.option != nullptr) args.insert(args.end(), {"--format", c.option});
        const Audio output = render(args, "in.snd", c.output);
        // The masks drop the byte order flags, because `expected` names only the container and the
        // sample type.
        EXPECT_EQ(output.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expected);
        EXPECT_EQ(output.rate, 22050);
        ASSERT_EQ(output.samples.size(), input.samples.size());
        // Exact unless the output has fewer bits: then within half a 16-bit step.
        for (std::size_t i = 0; i < input.samples.size(); ++i) {
            ASSERT_NEAR(output.samples[i], input.samples[i], 0.5 / 32768) << "sample " << i;
        }
        ::unlink(path(c.output).c_str());
    }
}

TEST_F(RenderTest, MonoInputGivesMonoOutputOfTheLeftChannel) {
    const std::vector<float> mono = testSignal(1, 2000, 44100);
    std::vector<float> both;
    // Both channels carry the mono signal, so the stereo render is what the mono one should match
    // if a mono input is fed to both sides.
    for (float v : mono) both.insert(both.end(), {v, v});
    writeAudio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, mono);
    writeAudio(path("both.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, both);

    const Audio monoOut = render({"--program", "2"}, "mono.wav", "mono-out.wav");
    const Audio stereoOut = render({"--program", "2"}, "both.wav", "both-out.wav");
    EXPECT_EQ(monoOut.channels, 1);
    ASSERT_EQ(stereoOut.channels, 2);
    EXPECT_EQ(monoOut.samples, stereoOut.channel(0));
    EXPECT_EQ(stereoOut.channel(1), stereoOut.channel(0));
}

TEST_F(RenderTest, TailAppendsRingingFramesAfterTheSameRender) {
    writeStereoInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 48000);
    const Audio plain = render({"--program", "3"}, "in.wav", "plain.wav");
    const Audio tailed = render({"--program", "3", "--tail", "0.25"}, "in.wav", "tail.wav");
    ASSERT_EQ(plain.frames(), 1000u);
    // A quarter of a second at 48000 Hz is 12000 frames, added to the 1000 of the input.
    ASSERT_EQ(tailed.frames(), 1000u + 12000u);
    // Compares only the 2000 samples of the plain render. The frame counts asserted above make
    // sure the longer render has at least that many.
    EXPECT_TRUE(std::equal(plain.samples.begin(), plain.samples.end(), tailed.samples.begin()));
    // The tone filter rings on into the silence, then dies away.
    EXPECT_NE(tailed.samples[2 * 1000], 0.0f);
    // Exactly zero, not just quiet: after 12000 frames of silence the output must have settled
    // completely.
    EXPECT_EQ(tailed.samples.back(), 0.0f);
}

TEST_F(RenderTest, BlockSizeDoesNotChangeTheRender) {
    writeStereoInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 3001);
    const Audio reference = render({"--program", "3"}, "in.wav", "ref.wav");
    // Covers a block of one frame, one that does not divide the length (3001 is 428 blocks of 7
    // and 5 frames over) and one larger than the file. Program 3 downsamples by 12, so its hold
    // has to carry on across block borders.
    for (const char* block : {"1", "7", "65536"}) {
        SCOPED_TRACE(std::string("--block ") + block);
        EXPECT_EQ(render({"--program", "3", "--block", block}, "in.wav", "out.wav").samples,
                  reference.samples);
    }
}

// --- Companion modes ---------------------------------------------------------------------

// The value of the "key: value" line.
std::string statsField(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The key must start the line and be followed by ": ", so it is not found inside another
        // field. For "peak", the value begins at character 6. A missing key gives "", which fails
        // the comparison in the test.
        if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    }
    return "";
}

TEST_F(RenderTest, DemoSignalIsFiveSecondsOfStereoFloat) {
    const Outcome result = run({"--demo-signal", "demo.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Audio demo = readAudio(path("demo.wav"));
    EXPECT_EQ(demo.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(demo.rate, 44100);
    EXPECT_EQ(demo.channels, 2);
    // The count is in frames: 220500 of them, or 441000 samples over both channels.
    EXPECT_EQ(demo.frames(), 5u * 44100u);
    float peak = 0.0f;
    for (float v : demo.samples) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f);
    EXPECT_LT(peak, 1.0f);
    EXPECT_EQ(entries(), (std::set<std::string>{"demo.wav"}));
}

TEST_F(RenderTest, StatsAndSamplesDescribeAFile) {
    // 8 frames at 8 kHz; -0 and 0 are one value.
    const std::vector<float> samples{0.5f, -0.25f, 0.5f, 0.0f, -0.0f, 0.25f, -0.25f, 0.5f};
    writeAudio(path("small.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, samples);

    const Outcome stats = run({"--stats", "small.wav"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_EQ(statsField(stats.out, "frames"), "8");
    EXPECT_EQ(statsField(stats.out, "distinct"), "4");  // 0.5, -0.25, 0, 0.25
    // 0.5 occurs at frames 0, 5 + 2 and 2, and the first one is reported. The level is 20 *
    // log10(0.5) = -6.02 dB.
    EXPECT_EQ(statsField(stats.out, "peak"), "0.500000 (-6.02 dBFS) at 0.0000 s");
    // sqrt((3 * 0.25 + 3 * 0.0625) / 8)
    EXPECT_EQ(statsField(stats.out, "rms"), "0.342327 (-9.31 dBFS)");

    // At 8000 Hz, 0.000625 s is frame 5 and 0.00025 s is 2 frames, so frames 5 and 6 are printed.
    // Their times are 5 / 8 = 0.625 ms and 6 / 8 = 0.75 ms.
    const Outcome window =
        run({"--samples", "small.wav", "--from", "0.000625", "--length", "0.00025"});
    ASSERT_EQ(window.status, 0) << window.err;
    EXPECT_EQ(window.out, "# time_ms ch1\n0.6250 0.25\n0.7500 -0.25\n");
}

TEST_F(RenderTest, ProgressBarOnlyForLongRendersOnATerminal) {
    // 40 s at 8 kHz: long enough for the bar, quick to render.
    writeAudio(path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
               testSignal(1, 320000, 8000));
    writeAudio(path("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
               testSignal(1, 8000, 8000));

    // Here stderr is a file, so even the long render must stay silent. The next three runs use a
    // terminal and vary --quiet and the length.
    const Outcome piped = run({"long.wav", "piped.wav"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    const Outcome terminal = runOnTerminal({"long.wav", "terminal.wav"});
    EXPECT_EQ(terminal.status, 0);
    EXPECT_NE(terminal.err.find("100%"), std::string::npos) << terminal.err;

    const Outcome quiet = runOnTerminal({"--quiet", "long.wav", "quiet.wav"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    const Outcome shortRender = runOnTerminal({"short.wav", "short-out.wav"});
    EXPECT_EQ(shortRender.status, 0);
    EXPECT_EQ(shortRender.err, "");
}

// --- Errors ----------------------------------------------------------------------------------

TEST_F(RenderTest, EveryErrorIsOneLineAndLeavesNoFile) {
    writeStereoInput("in.wav");
    // Needed for the FLAC case: that container has no float samples, so the renderer must ask for
    // a --format instead of choosing one.
    writeStereoInput("float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(path("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100,
               testSignal(3, 100, 44100));
    writeText(path("text.wav"), "this is no audio file\n");
    // A second name for the input. With "./in.wav" and "./sub/../in.wav" it checks that the input
    // is recognised as a file, not by comparing the path text.
    ASSERT_EQ(::symlink("in.wav", path("link.wav").c_str()), 0);
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    const std::string notAPlugin = environment("NOT_A_PLUGIN");
    ASSERT_FALSE(notAPlugin.empty()) << "NOT_A_PLUGIN is not set";

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // part of the message
    };
    // Status 2 stands for a command line that cannot be understood, status 1 for a well-formed one
    // that fails on a file, a setting or a plug-in. So "--block 0" gives 2, but "bits=loud" gives
    // 1.
    const Case cases[] = {
        // Input files
        {{"missing.wav", "out.wav"}, 1, "missing.wav"},
        {{"text.wav", "out.wav"}, 1, "text.wav"},
        {{"three.wav", "out.wav"}, 1, "3 channels"},
        {{"sub", "out.wav"}, 1, "folder"},
        // Output files
        {{"in.wav", "in.wav"}, 1, "is the INPUT"},
        {{"in.wav", "./in.wav"}, 1, "is the INPUT"},
        {{"in.wav", "link.wav"}, 1, "is the INPUT"},
        {{"./sub/../in.wav", "in.wav"}, 1, "is the INPUT"},
        {{"in.wav", "nowhere/out.wav"}, 1, "nowhere/out.wav"},
        {{"in.wav", "sub"}, 1, "folder"},
        {{"float.wav", "out.flac"}, 1, "--format"},
        // Settings
        {{"--set", "volume=3", "in.wav", "out.wav"}, 1, "volume"},
        {{"--set", "bits=loud", "in.wav", "out.wav"}, 1, "loud"},
        {{"--set", "bits=nan", "in.wav", "out.wav"}, 1, "nan"},
        {{"--set", "4=1", "in.wav", "out.wav"}, 1, "unknown parameter"},
        {{"--program", "Jazz Club", "in.wav", "out.wav"}, 1, "Jazz Club"},
        {{"--program", "5", "in.wav", "out.wav"}, 1, "program 5"},
        {{"--load-state", "missing.state", "in.wav", "out.wav"}, 1, "missing.state"},
        {{"--load-state", "text.wav", "in.wav", "out.wav"}, 1, "refuses"},
        {{"--save-state", "out.state", "--set", "volume=3", "in.wav", "out.wav"}, 1, "volume"},
        {{"--save-state", "in.wav", "in.wav", "out.wav"}, 1, "state file"},
        {{"--save-state", "nowhere/out.state", "in.wav", "out.wav"}, 1, "nowhere/out.state"},
        // Plug-ins
        {{"--plugin", "missing.so", "in.wav", "out.wav"}, 1, "missing.so"},
        {{"--plugin", "text.wav", "in.wav", "out.wav"}, 1, "text.wav"},
        {{"--plugin", notAPlugin, "in.wav", "out.wav"}, 1, "VSTPluginMain"},
        {{"--plugin", "missing.so", "--list"}, 1, "missing.so"},
        // Command line
        {{"--block", "0", "in.wav", "out.wav"}, 2, "--block"},
        {{"--block", "65537", "in.wav", "out.wav"}, 2, "--block"},
        {{"--block", "8k", "in.wav", "out.wav"}, 2, "8k"},
        {{"--tail", "-1", "in.wav", "out.wav"}, 2, "--tail"},
        {{"--tail", "nan", "in.wav", "out.wav"}, 2, "--tail"},
        {{"--tail", "soon", "in.wav", "out.wav"}, 2, "soon"},
        {{"--format", "mp3", "in.wav", "out.wav"}, 2, "mp3"},
        {{"--set", "bits", "in.wav", "out.wav"}, 2, "PARAM=VALUE"},
        {{"--frobnicate", "in.wav", "out.wav"}, 2, "--frobnicate"},
        {{"in.wav"}, 2, "OUTPUT"},
        {{"in.wav", "out.wav", "more.wav"}, 2, "too many"},
        {{"--block"}, 2, "needs a value"},
        {{}, 2, "INPUT and OUTPUT"},
    };

    // Taken after all the fixtures exist. The cases share the folder, so a file left by one of
    // them would also fail those that follow.
    const std::set<std::string> before = entries();
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE("crush-render" + shown);
        // The cases name the plug-in themselves where they need another one.
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err.rfind("crush-render: error: ", 0), 0u) << result.err;
        // One newline in all means a single, finished line: a second message or a missing line end
        // both fail.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entries(), before);
    }
    // The symlink is still a symlink to the input.
    char target[64] = {};
    // readlink does not add a null byte. The buffer starts out zeroed and one byte is held back,
    // so the comparison below sees a terminated string.
    EXPECT_GT(::readlink(path("link.wav").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "in.wav");
}

TEST_F(RenderTest, InterruptedRenderLeavesNoFile) {
    // An hour of tail at 192 kHz: the render is still running when it is stopped.
    writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 192000,
               testSignal(2, 1000, 192000));
    const pid_t child = start({"--tail", "3600", "in.wav", "out.wav"});
    // Must stop the test on a failed fork: kill with -1 would signal every process the user may
    // signal.
    ASSERT_GT(child, 0);

    bool pending = false;
    // Waits for the temporary file, at least 10 seconds in all (20000 pauses of 500 microseconds).
    // A signal sent before the file exists would not exercise its removal.
    for (int i = 0; i < 20000 && !pending; ++i) {
        for (const std::string& name : entries())
            pending = pending || name.rfind(".crush-render-", 0) == 0;
        if (!pending) ::usleep(500);
    }
    ::kill(child, SIGTERM);
    // The raw wait value is kept because the test tells death by SIGTERM from a normal exit with
    // code 143, which exitStatus() reports alike.
    int wait = 0;
    ASSERT_EQ(::waitpid(child, &wait, 0), child);
    EXPECT_TRUE(pending) << "no temporary file seen while rendering";
    EXPECT_TRUE(WIFSIGNALED(wait) && WTERMSIG(wait) == SIGTERM) << "status " << exitStatus(wait);
    // Neither the hidden temporary file nor a partial out.wav may remain, though the process still
    // has to die from the signal.
    EXPECT_EQ(entries(), (std::set<std::string>{"in.wav"}));
}

TEST_F(RenderTest, HelpAndVersionGoToStandardOutput) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Only the beginning is checked, so the rest of the help text can change freely.
    EXPECT_EQ(help.out.rfind("Usage: crush-render", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("crush-render ", 0), 0u) << version.out;
}

}  // namespace
