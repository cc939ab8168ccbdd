// crush-render through the real binary: each test runs it in a fresh folder
// on small files it writes itself, and checks the files it leaves.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

// An unset variable and an empty one both come back as an empty string, so a caller can test for
// either with empty().
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A file that cannot be opened reads as empty text. Two missing files would therefore compare
// equal, so a comparison of contents needs its own proof that the files were written.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the content is complete for a
// child process started next.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Makes a new folder under TMPDIR, or under /tmp when that is unset or empty. Returns an empty
// string on failure, which SetUp turns into a failed assertion.
std::string makeTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/crush-render-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return "";
    return name.data();
}

// Deletes depth first, because rmdir takes only empty folders. Errors are ignored: what cannot be
// removed stays behind and the test result does not change.
void removeTree(const std::string& path) {
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Copied because the entry that readdir returns may be overwritten by a later call on
            // the same stream.
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat status {};
            // lstat does not follow links, so a link to a folder or to the plug-in is unlinked
            // itself and its target stays untouched. With stat, the clean-up could reach outside
            // the test folder.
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

    // Zero channels, as in the Audio returned after a failed read, give zero frames instead of a
    // division by zero.
    std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
    std::vector<float> channel(int c) const {
        std::vector<float> out;
        // Channel c of frame f is at f * channels + c; for stereo, channel 1 of frame 3 is sample
        // 7.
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
    // A fatal assertion leaves only this helper; the calling test goes on, already marked as
    // failed.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (extremes) {
        // The last channel gets the highest value and the others the lowest. In a mono file the
        // last channel is also the first, so just the highest value is written.
        std::vector<int> frame(static_cast<std::size_t>(channels), INT32_MIN);
        frame.back() = INT32_MAX;
        EXPECT_EQ(sf_writef_int(file, frame.data(), 1), 1);
    }
    EXPECT_EQ(
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels)),
        static_cast<sf_count_t>(samples.size() / channels));
    sf_close(file);
}

Audio readAudio(const std::string& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // The failure is recorded and an empty Audio goes back, so the test continues with zero
    // channels and no samples.
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.format = info.format;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, audio.samples.data(), info.frames), info.frames);
    sf_close(file);
    return audio;
}

// A deterministic test signal: two partials and a little noise, below full scale.
std::vector<float> testSignal(int channels, int frames, int rate) {
    std::vector<float> samples;
    // A fixed start value makes the sequence the same on each call, so two files written from
    // equal arguments hold equal samples. The unsigned arithmetic wraps modulo 2^32 by definition.
    std::uint32_t noise = 12345;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(f) / rate;
            // The first partial is 220 Hz on channel 0 and 330 Hz on channel 1, so swapped or
            // mixed channels show up. The peak is at most 0.6 + 0.2 + 0.025 = 0.825, which leaves
            // room below full scale.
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
    // Stays -1 when the child could not be started or awaited, a value that no test expects.
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

// Decodes the status word of waitpid the way a shell does: a child killed by SIGTERM, number 15,
// gives 143.
int exitStatus(int wait) {
    if (WIFEXITED(wait)) return WEXITSTATUS(wait);
    if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
    return -1;
}

// Each test gets its own two temporary folders, so tests do not see each other's files. Children
// run with folder as their working directory, which is why the arguments hold bare names while the
// test itself goes through path().
class RenderTest : public ::testing::Test {
protected:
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
        // SetUp may have stopped before the folders were made, so an empty name is skipped.
        if (!folder.empty()) removeTree(folder);
        if (!captures.empty()) removeTree(captures);
    }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    // Runs crush-render in the test folder; stdout and stderr are captured
    // outside it, so the folder holds only what the renderer leaves.
    // `ownPlugin`: leave the choice of the plug-in to crush-render.
    Outcome run(const std::vector<std::string>& args, bool ownPlugin = false) const {
        // Output goes to files, not pipes, so waiting for the child before reading anything cannot
        // deadlock on a full pipe.
        const pid_t child = start(args, ownPlugin);
        Outcome result;
        int wait = 0;
        if (child < 0 || ::waitpid(child, &wait, 0) != child) return result;
        result.status = exitStatus(wait);
        result.out = readText(captures + "/stdout");
        result.err = readText(captures + "/stderr");
        return result;
    }

    // Starts crush-render as run() does and returns its process id.
    pid_t start(const std::vector<std::string>& args, bool ownPlugin = false) const {
        // Both files are truncated at each start, so a second child must not be started while the
        // output of the first is still wanted.
        const std::string outPath = captures + "/stdout", errPath = captures + "/stderr";
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Between fork and exec a failure can only be told by the exit status; 127 is also
            // what execInChild uses when the binary cannot be run. _exit skips the atexit handlers
            // and the stream buffers inherited from the test process.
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
        // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
        const std::string slaveName = ::ptsname(master);
        const pid_t child = ::fork();
        if (child == 0) {
            // The slave side is opened in the child and put on descriptor 2 alone, so stderr is a
            // terminal there while stdout goes to /dev/null.
            const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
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
        bool ended = child < 0;
        for (;;) {
            // Waits up to 50 ms for output. As long as data comes, the loop reads on without
            // asking for the child's state; that is looked up in the turns where nothing was read.
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0 && (entry.revents & POLLIN) != 0) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) {
                    result.err.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
            }
            // The exit is noticed one turn before the loop ends, so output written between the
            // last read and the exit is still collected by another poll.
            if (ended) break;
            ended = ::waitpid(child, &wait, WNOHANG) == child;
        }
        result.status = exitStatus(wait);
        ::close(master);
        return result;
    }

    // As run(), with standard input and output on pipes: `input` is fed in,
    // what comes out is returned in `out`.
    Outcome runPiped(const std::vector<std::string>& args, const std::string& input) const {
        Outcome result;
        // The first pipe carries the test's input to the child, the second its output back; index
        // 0 is the reading end, 1 the writing end.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return result;
        const std::string errPath = captures + "/stderr";
        const pid_t child = ::fork();
        if (child == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(folder.c_str()) != 0) {
                ::_exit(127);
            }
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            // The four original descriptors are closed before exec. An inherited writing end of
            // the input pipe would keep the child from seeing the end of its own input.
            execInChild(args);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
        ::signal(SIGPIPE, SIG_IGN);  // the renderer may stop reading early
        // The parent has closed its copies of the child's ends, so reading sees the end of file
        // once the child closes its output. Writing does not block, which lets one loop both feed
        // and drain: a child waiting on a full output pipe is still read from.
        std::size_t fed = 0;
        int feed = in[1];
        // With nothing to feed, closing at once gives the child an empty standard input.
        if (input.empty()) {
            ::close(feed);
            feed = -1;
        }
        for (;;) {
            pollfd entries[2] = {{out[0], POLLIN, 0}, {feed, POLLOUT, 0}};
            if (::poll(entries, feed >= 0 ? 2 : 1, 1000) < 0) break;
            if (feed >= 0 && (entries[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                // A pipe takes as much as it has room for, so the write may be partial and fed
                // keeps the position. An error, such as EPIPE after the child has closed its
                // input, ends the feeding without failing the run.
                const ssize_t n = ::write(feed, input.data() + fed, input.size() - fed);
                if (n > 0) fed += static_cast<std::size_t>(n);
                // Closing the writing end is what tells the child that its input is complete;
                // without it a child that reads to the end would wait forever.
                if (n < 0 || fed == input.size()) {
                    ::close(feed);
                    feed = -1;
                }
            }
            // A child that exits may raise POLLHUP alone; the read then returns 0 and ends the
            // loop. Testing for POLLIN only would leave the loop spinning.
            if ((entries[0].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[65536];
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n <= 0) break;
                result.out.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (feed >= 0) ::close(feed);
        ::close(out[0]);
        int wait = 0;
        // The child is awaited after both pipes are closed, so it cannot be blocked on this
        // process.
        if (child > 0 && ::waitpid(child, &wait, 0) == child) result.status = exitStatus(wait);
        result.err = readText(errPath);
        return result;
    }

    // Names in the test folder, hidden ones included.
    std::set<std::string> entries() const {
        // A set is sorted and hides the order of readdir, so tests can compare the folder with a
        // plain list of names.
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
        args.push_back(input);
        args.push_back(output);
        // A successful render is also expected to print nothing on stderr, so a case that reports
        // clipping has to call run() itself.
        const Outcome result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // After a failure an empty Audio goes back. A caller that compares two renders should
        // check that one is not empty, as two failed ones would be equal.
        if (result.status != 0) return Audio{};
        return readAudio(path(output));
    }

    void writeStereoInput(const std::string& name, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                          int frames = 3001, int rate = 44100) const {
        writeAudio(path(name), format, 2, rate, testSignal(2, frames, rate));
    }

    std::string renderer, plugin, folder, captures;
    // NAME=VALUE settings of the child's environment; "NAME" alone removes it.
    std::vector<std::string> childEnvironment;

private:
    void execInChild(const std::vector<std::string>& args, bool ownPlugin = false) const {
        // No core files in the test folder from the signal cases.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Applied after the fork, so the test process keeps its own environment. Only the first
        // equals sign splits: for VST_PATH=/a the name is the eight characters before it.
        for (const std::string& setting : childEnvironment) {
            const std::size_t at = setting.find('=');
            if (at == std::string::npos) {
                ::unsetenv(setting.c_str());
            } else {
                ::setenv(setting.substr(0, at).c_str(), setting.substr(at + 1).c_str(), 1);
            }
        }
        std::vector<std::string> all{renderer};
        // The fixture's plug-in comes first, so a --plugin among args follows it and is the one
        // that counts; the error cases for missing plug-ins rely on that.
        if (!ownPlugin) all.insert(all.end(), {"--plugin", plugin});
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of the vector, so the vector must be complete before the
        // first pointer is taken and must stay alive until exec.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(renderer.c_str(), argv.data());
        ::_exit(127);
    }
};

// The fields of a --list table row: two or more spaces apart.
std::vector<std::string> tableFields(const std::string& line) {
    // A single space belongs to the field. For a row of one space, 0, two spaces and "Init 8-bit",
    // the first field runs from position 1 to the gap at 2, the next starts at 4 and, with no
    // further gap, takes the rest of the line.
    std::vector<std::string> fields;
    std::size_t at = line.find_first_not_of(' ');
    while (at != std::string::npos) {
        const std::size_t gap = line.find("  ", at);
        fields.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
        // Trailing spaces give npos here, so no empty field is added at the end.
        at = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
    }
    return fields;
}

// --- Settings --------------------------------------------------------------------------

TEST_F(RenderTest, ProgramByNameOrNumberGivesTheSameRender) {
    writeStereoInput("in.wav");
    const Audio plain = render({}, "in.wav", "plain.wav");
    const Audio byNumber = render({"--program", "3"}, "in.wav", "number.wav");
    // The name is typed in another letter case than the program's own, so this also covers that
    // names match regardless of case.
    const Audio byName = render({"--program", "broken RADIO"}, "in.wav", "name.wav");
    // Guards the comparisons below: empty results would be equal without proving anything. The
    // last check then shows that --program changed the sound at all.
    ASSERT_EQ(byNumber.frames(), 3001u);
    EXPECT_EQ(byName.samples, byNumber.samples);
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
    // A mix setting applied in the wrong order would leave 50 or the program's 100, and the output
    // would differ from the input.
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
    // The saved settings must sound unlike the defaults, or a --load-state that did nothing would
    // pass.
    EXPECT_NE(plain.samples, saved.samples);

    // Without files to render, the state alone; --list in between changes nothing.
    ASSERT_EQ(run({"--program", "1", "--save-state", "alone.state"}).status, 0);
    ASSERT_EQ(run({"--program", "1", "--list", "--save-state", "listed.state"}).status, 0);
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
    // Looks for a whole row, field by field, so column widths may change but a missing or
    // additional field fails.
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
    // The current program's row has the marker as a field of its own, which makes it three fields
    // instead of two. Setting mix after the program leaves the mark in place here.
    EXPECT_TRUE(has({"*", "3", "Broken Radio"})) << result.out;
    EXPECT_TRUE(has({"4", "Subtle Dust"})) << result.out;
}

TEST_F(RenderTest, DefaultPluginIsTheOneBuiltAlongside) {
    const Outcome result = run({"--list"}, true);
    ASSERT_EQ(result.status, 0) << result.err;
    char resolved[PATH_MAX];
    // The listing shows a resolved path, so the expected one is resolved too; the configured path
    // may run through links.
    ASSERT_NE(::realpath(plugin.c_str(), resolved), nullptr);
    EXPECT_NE(result.out.find(std::string("plug-in file: ") + resolved + "\n"), std::string::npos)
        << result.out;
    // rfind with position 0 matches only at the start of the text, which makes this a starts-with
    // test.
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
        // Full-scale samples are included because they are where a conversion would clip or wrap.
        // A 24-bit sample fits the 24-bit significand of a float, so the dry path can give back
        // each of the integer formats exactly.
        writeAudio(path(in), c.format, 2, 48000, testSignal(2, 1500, 48000), true);
        const Audio input = readAudio(path(in));
        // Float files hold no integer codes, so the full-scale check does not apply to them.
        if ((c.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
            ASSERT_EQ(input.samples[0], -1.0f);  // the integer format's lowest value
        }
        const Audio output = render({"--set", "mix=0"}, in, out);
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
    const Case cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.AIF", nullptr, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.raw", "wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.caf", nullptr, SF_FORMAT_CAF | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.w64", nullptr, SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.rf64", nullptr, SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.au", nullptr, SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.snd", nullptr, SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out", "caf32f", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.aiff", "aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "out.wav", "wav32f", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", "flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "WAV16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + (c.option ? c.option : "(no --format)"));
        // The input keeps the name in.snd whatever container it holds, so reading must go by the
        // content, while the output's extension or the option decides what is written.
        writeAudio(path("in.snd"), c.input, 2, 22050, testSignal(2, 500, 22050));
        const Audio input = readAudio(path("in.snd"));
        std::vector<std::string> args{"--set", "mix=0"};
        if (c.option != nullptr) args.insert(args.end(), {"--format", c.option});
        const Audio output = render(args, "in.snd", c.output);
        // Masks out the endianness bits, which may differ between containers and are not part of
        // the expectation.
        EXPECT_EQ(output.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expected);
        EXPECT_EQ(output.rate, 22050);
        ASSERT_EQ(output.samples.size(), input.samples.size());
        // Exact unless the output has fewer bits: then within half a 16-bit step.
        for (std::size_t i = 0; i < input.samples.size(); ++i) {
            // The limit admits rounding to the nearest step; cutting off the lower bits would miss
            // by up to a whole step.
            ASSERT_NEAR(output.samples[i], input.samples[i], 0.5 / 32768) << "sample " << i;
        }
        ::unlink(path(c.output).c_str());
    }
}

TEST_F(RenderTest, MonoInputGivesMonoOutputOfTheLeftChannel) {
    const std::vector<float> mono = testSignal(1, 2000, 44100);
    std::vector<float> both;
    // Each mono sample is doubled into a stereo frame, so the left channel gets the same input in
    // both renders.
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
    // A tail of 0.25 s at 48000 Hz is 12000 frames.
    ASSERT_EQ(tailed.frames(), 1000u + 12000u);
    // The samples are interleaved, so equal() over the shorter render compares its 1000 frames
    // with the first 1000 of the longer one.
    EXPECT_TRUE(std::equal(plain.samples.begin(), plain.samples.end(), tailed.samples.begin()));
    // The tone filter rings on into the silence, then dies away.
    EXPECT_NE(tailed.samples[2 * 1000], 0.0f);
    // Index 2 * 1000 above is the left sample of the first tail frame. The last value, at the end
    // of the tail, must be exactly zero and not merely small.
    EXPECT_EQ(tailed.samples.back(), 0.0f);
}

TEST_F(RenderTest, BlockSizeDoesNotChangeTheRender) {
    writeStereoInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 3001);
    const Audio reference = render({"--program", "3"}, "in.wav", "ref.wav");
    // Size 1 gives the most block borders, 7 does not divide 3001 and leaves a last block of 5
    // frames, and 65536 is the largest size accepted and holds the whole file in one block.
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
        // Anchored at the line start and including the colon, so a key that is only part of
        // another key does not match.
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
    EXPECT_EQ(demo.frames(), 5u * 44100u);
    float peak = 0.0f;
    for (float v : demo.samples) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f);
    EXPECT_LT(peak, 1.0f);
    // Nothing but the requested file may remain, so a temporary file left behind fails the test.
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
    // The value 0.5 occurs in frames 0, 2 and 7; the first of them is reported, hence 0.0000 s. 20
    // * log10(0.5) is -6.02.
    EXPECT_EQ(statsField(stats.out, "peak"), "0.500000 (-6.02 dBFS) at 0.0000 s");
    // sqrt((3 * 0.25 + 3 * 0.0625) / 8)
    EXPECT_EQ(statsField(stats.out, "rms"), "0.342327 (-9.31 dBFS)");

    // At 8000 Hz, 0.000625 s is frame 5 and 0.00025 s is 2 frames, so frames 5 and 6 are printed,
    // at 5 / 8 = 0.625 ms and 6 / 8 = 0.75 ms.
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

    // run() puts stderr into a file, so this is the case without a terminal: the render is long
    // enough, but no bar is drawn.
    const Outcome piped = run({"long.wav", "piped.wav"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    const Outcome terminal = runOnTerminal({"long.wav", "terminal.wav"});
    EXPECT_EQ(terminal.status, 0);
    EXPECT_NE(terminal.err.find("100%"), std::string::npos) << terminal.err;

    const Outcome quiet = runOnTerminal({"--quiet", "long.wav", "quiet.wav"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    // One second of audio on a terminal: here the length alone keeps the bar away.
    const Outcome shortRender = runOnTerminal({"short.wav", "short-out.wav"});
    EXPECT_EQ(shortRender.status, 0);
    EXPECT_EQ(shortRender.err, "");
}

// --- Preset files ------------------------------------------------------------------------

std::vector<std::uint8_t> readBytes(const std::string& path) {
    const std::string text = readText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t bigEndianAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // at() throws on a short file, which GoogleTest reports as a failure of the test instead of a
    // read past the end.
    return static_cast<std::uint32_t>(bytes.at(at)) << 24 | static_cast<std::uint32_t>(bytes.at(at + 1)) << 16 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 8 | bytes.at(at + 3);
}

std::string textAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
    // A range past the end gives an empty string, which differs from any text that has characters
    // in it.
    if (at + size > bytes.size()) return "";
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

// Program and bank files made field by field from the published layout.
struct PresetBytes {
    // The writers below append in call order and return the object, so a chain of calls reads like
    // the file layout. Nothing is checked: sizes and counts are whatever the caller passes, which
    // lets tests build malformed files too.
    std::vector<std::uint8_t> bytes;

    PresetBytes& tag(const char* four) {
        // Takes exactly four characters and leaves out the terminating NUL of the literal.
        bytes.insert(bytes.end(), four, four + 4);
        return *this;
    }
    PresetBytes& u32(std::uint32_t v) {
        // Shifts of 24, 16, 8 and 0 put out the high byte first, so 1000 becomes 00 00 03 E8.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    PresetBytes& f32(float v) {
        // memcpy takes the bit pattern of the float without breaking the aliasing rules; u32 then
        // fixes the byte order, so 0.5 is written as 3F 00 00 00.
        std::uint32_t raw = 0;
        std::memcpy(&raw, &v, sizeof raw);
        return u32(raw);
    }
    PresetBytes& name(const std::string& text) {  // 28 bytes, NUL padded
        std::string field = text;
        // resize pads a short name and cuts one longer than 28 bytes; a name of 28 or more is
        // stored without a terminating NUL.
        field.resize(28, '\0');
        bytes.insert(bytes.end(), field.begin(), field.end());
        return *this;
    }
    PresetBytes& zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    PresetBytes& raw(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// 'CcnK', the byte size of the rest, then `body`.
std::vector<std::uint8_t> withHeader(const std::vector<std::uint8_t>& body) {
    PresetBytes file;
    // The size counts what follows it, so it is the file size minus 8. A program with four values
    // has a body of 64 bytes and a file of 72.
    file.tag("CcnK").u32(static_cast<std::uint32_t>(body.size())).raw(body);
    return file.bytes;
}

// An 'FxCk' program of parameter values.
std::vector<std::uint8_t> valueProgram(std::uint32_t id, const std::string& name,
                                       const std::vector<float>& values) {
    PresetBytes body;
    // After the tag come the format version 1, the plug-in id, the plug-in version, the number of
    // values and the name. The count is taken from the vector, so a wrong number of parameters
    // still gives a well-formed file.
    body.tag("FxCk").u32(1).u32(id).u32(1000).u32(static_cast<std::uint32_t>(values.size())).name(name);
    for (float v : values) body.f32(v);
    return withHeader(body.bytes);
}

// The plug-in's unique id, as --list --json gives it.
std::uint32_t jsonUniqueId(const std::string& json) {
    const std::string key = "\"unique_id\": ";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return 0;
    // Read as a signed 64-bit number and cut to 32 bits, so an id printed as negative keeps its
    // bit pattern: -1 becomes FFFFFFFF. A missing key gives 0 above, which the callers reject.
    return static_cast<std::uint32_t>(std::strtoll(json.c_str() + at + key.size(), nullptr, 10));
}

// --- Files that must not be lost ---------------------------------------------------------

TEST_F(RenderTest, ExistingFilesAreReplacedOnlyByTheirOwnKind) {
    writeStereoInput("in.wav");
    // voice.wav gets these bytes and so is real audio, unlike the notes files, which hold plain
    // text under audio and preset extensions.
    const std::string audio = readText(path("in.wav"));
    // Made once, from program 1, so that saving program 3 over it changes the content.
    ASSERT_EQ(run({"--program", "1", "--save-state", "kept.state"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        const char* file;  // the file named as a target
        bool replaced;
    };
    const Case cases[] = {
        // The forgotten state name: the audio file stays.
        {{"--program", "3", "--save-state", "voice.wav"}, "voice.wav", false},
        {{"--save-state", "notes.txt"}, "notes.txt", false},
        {{"--save-preset", "notes.fxp"}, "notes.fxp", false},
        {{"in.wav", "notes.wav"}, "notes.wav", false},
        {{"--demo-signal", "notes.wav"}, "notes.wav", false},
        {{"in.wav", "voice.wav"}, "voice.wav", true},
        {{"--program", "3", "--save-state", "kept.state"}, "kept.state", true},
        {{"--force", "--save-state", "notes.txt"}, "notes.txt", true},
        {{"--force", "in.wav", "notes.wav"}, "notes.wav", true},
        // An empty file holds nothing to lose.
        {{"--save-state", "empty.txt"}, "empty.txt", true},
        {{"in.wav", "empty.wav"}, "empty.wav", true},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE("crush-render" + shown);
        // The files are written anew for each case, because an earlier case may have replaced
        // them.
        writeText(path("notes.txt"), "notes\n");
        writeText(path("notes.wav"), "notes\n");
        writeText(path("notes.fxp"), "notes\n");
        writeText(path("voice.wav"), audio);
        writeText(path("empty.txt"), "");
        writeText(path("empty.wav"), "");
        const std::string before = readText(path(c.file));
        const Outcome result = run(c.args);
        if (c.replaced) {
            EXPECT_EQ(result.status, 0) << result.err;
            // A replaced file must differ from before; the exit status alone would not show that
            // anything was written.
            EXPECT_NE(readText(path(c.file)), before);
        } else {
            EXPECT_EQ(result.status, 1);
            // The refusal is a single line that names --force as the way past it, and the file
            // keeps its bytes.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_NE(result.err.find("--force"), std::string::npos) << result.err;
            EXPECT_EQ(readText(path(c.file)), before);
        }
    }
    EXPECT_NE(run({"--help"}).out.find("--force"), std::string::npos);
}

TEST_F(RenderTest, ExtensionNamesTheContainer) {
    // 48000 Hz is a rate that Opus stores, so these cases test the choice of container and not the
    // refusal of rates.
    writeStereoInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4800, 48000);
    struct Case {
        std::vector<std::string> args;  // the output last
        int expected;
    };
    const Case cases[] = {
        {{"--format", "vorbis", "in.wav", "out.ogg"}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {{"--format", "opus", "in.wav", "out.oga"}, SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {{"in.wav", "out.opus"}, SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {{"--demo-signal", "demo.flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {{"--demo-signal", "demo.caf"}, SF_FORMAT_CAF | SF_FORMAT_FLOAT},
        {{"--demo-signal", "demo.au"}, SF_FORMAT_AU | SF_FORMAT_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome result = run(c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        const Audio output = readAudio(path(c.args.back()));
        EXPECT_EQ(output.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expected);
        // The samples are not compared, since Vorbis and Opus are lossy; it is enough that some
        // audio was written.
        EXPECT_GT(output.frames(), 0u);
    }
}

// A rate the container cannot store is refused before anything is written,
// in a message that names the rates it takes and how to convert.
TEST_F(RenderTest, RatesTheContainerCannotStoreAreRefusedWithTheWayOut) {
    struct Case {
        int rate;
        std::vector<std::string> args;  // the output last
        const char* takes;              // empty: rendered
        const char* convert;
    };
    const Case cases[] = {
        {44100, {"--format", "opus", "in.wav", "out.ogg"},
         "Opus stores only 8000, 12000, 16000, 24000 and 48000 Hz, not 44100 Hz", "sox in.wav -r 48000 out.wav"},
        {22050, {"in.wav", "out.opus"}, "not 22050 Hz", "sox in.wav -r 24000 out.wav"},
        {96000, {"in.wav", "out.opus"}, "not 96000 Hz", "sox in.wav -r 48000 out.wav"},
        {705600, {"in.wav", "out.flac"}, "FLAC stores at most 655350 Hz, not 705600 Hz",
         "sox in.wav -r 352800 out.wav"},
        {24000, {"in.wav", "out.opus"}, "", ""},
        {655350, {"in.wav", "out.flac"}, "", ""},
        {44100, {"--format", "vorbis", "in.wav", "out.ogg"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz to " + c.args.back());
        writeStereoInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2400, c.rate);
        // Taken after the input is written and before the run, so a refused render that left even
        // a hidden temporary file would show.
        const std::set<std::string> before = entries();
        const Outcome result = run(c.args);
        // An empty text marks a rate that can be stored, such as 655350 Hz in FLAC, exactly at its
        // limit. The output must then have the input's rate, not a converted one.
        if (*c.takes == '\0') {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(readAudio(path(c.args.back())).rate, c.rate);
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err.rfind("crush-render: error: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(c.takes), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.convert), std::string::npos) << result.err;
            EXPECT_EQ(entries(), before);
        }
        ::unlink(path(c.args.back()).c_str());
    }
}

mode_t modeOf(const std::string& path) {
    // stat follows links, so for a link this is the mode of the file behind it. The mask keeps the
    // permission and special bits and drops the file type; 0 stands for a file that cannot be
    // examined.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(RenderTest, ReplacedOutputKeepsItsLinkAndMode) {
    writeStereoInput("in.wav");
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    // Only ten frames, so the 3001 frames read back later prove that the file was replaced.
    writeStereoInput("sub/real.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10);
    ASSERT_EQ(::chmod(path("sub/real.wav").c_str(), 0640), 0);
    // The link text is relative to the folder that holds the link, not to the working directory.
    ASSERT_EQ(::symlink("sub/real.wav", path("link.wav").c_str()), 0);
    writeStereoInput("private.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10);
    ASSERT_EQ(::chmod(path("private.wav").c_str(), 0600), 0);

    const Audio linked = render({"--program", "3"}, "in.wav", "link.wav");
    EXPECT_EQ(linked.frames(), 3001u);
    struct stat status {};
    // lstat looks at the link itself. A renderer that renamed its output onto link.wav would leave
    // a regular file here and the old audio in sub/real.wav.
    ASSERT_EQ(::lstat(path("link.wav").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(readAudio(path("sub/real.wav")).samples, linked.samples);
    EXPECT_EQ(modeOf(path("sub/real.wav")), 0640u);

    EXPECT_EQ(render({"--program", "3"}, "in.wav", "private.wav").samples, linked.samples);
    EXPECT_EQ(modeOf(path("private.wav")), 0600u);

    // A dangling link: the file it names is created.
    ASSERT_EQ(::symlink("sub/new.wav", path("dangling.wav").c_str()), 0);
    EXPECT_EQ(render({"--program", "3"}, "in.wav", "dangling.wav").samples, linked.samples);
    ASSERT_EQ(::lstat(path("dangling.wav").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // entries() lists the top folder only, so the files inside sub do not appear here.
    EXPECT_EQ(entries(), (std::set<std::string>{"in.wav", "sub", "link.wav", "private.wav",
                                                "dangling.wav"}));
}

// An interrupted render (an hour of tail at 192 kHz: still running when it is
// stopped) leaves no file, whichever fatal signal stops it.
TEST_F(RenderTest, EveryFatalSignalRemovesTheTemporaryFile) {
    writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 192000,
               testSignal(2, 1000, 192000));
    for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(std::string("signal ") + strsignal(signo));
        // start() is used because run() would wait for the end, after 3600 * 192000 = 691200000
        // frames of tail.
        const pid_t child = start({"--tail", "3600", "in.wav", "out.wav"});
        ASSERT_GT(child, 0);
        bool pending = false;
        // Up to 20000 looks with pauses of 500 microseconds, so at least 10 seconds, for the
        // hidden temporary file. A signal sent before it exists would prove nothing about its
        // removal.
        for (int i = 0; i < 20000 && !pending; ++i) {
            for (const std::string& name : entries())
                pending = pending || name.rfind(".crush-render-", 0) == 0;
            if (!pending) ::usleep(500);
        }
        ::kill(child, signo);
        // The child has been signalled whether or not the file was seen, and it is reaped before
        // the checks, so a failed check leaves no render running.
        int wait = 0;
        ASSERT_EQ(::waitpid(child, &wait, 0), child);
        EXPECT_TRUE(pending) << "no temporary file seen while rendering";
        // The child must die of the signal itself, so a handler that cleans up and then exits
        // normally would fail here. A parent such as a shell needs that status to see the
        // interruption.
        EXPECT_TRUE(WIFSIGNALED(wait) && WTERMSIG(wait) == signo) << "status " << exitStatus(wait);
        EXPECT_EQ(entries(), (std::set<std::string>{"in.wav"}));
    }
}

// --- Tags, clipping, dither --------------------------------------------------------------

TEST_F(RenderTest, TagsAreCopiedToTheOutput) {
    const std::vector<std::pair<int, std::string>> tags{
        {SF_STR_TITLE, "Take Five"}, {SF_STR_ARTIST, "The Quartet"},
        {SF_STR_ALBUM, "Live"},      {SF_STR_COMMENT, "second take"},
        {SF_STR_DATE, "1959"},
    };
    struct Case {
        const char* input;
        int format;
        const char* output;
    };
    const Case cases[] = {
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav"},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac"},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.aiff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        SF_INFO info{};
        info.format = c.format;
        info.channels = 2;
        info.samplerate = 44100;
        SNDFILE* file = sf_open(path(c.input).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        // The result is not checked, because a container may not store each of the tags; the loop
        // below goes by what reading gives back.
        for (const auto& tag : tags) sf_set_string(file, tag.first, tag.second.c_str());
        const std::vector<float> samples = testSignal(2, 1000, 44100);
        sf_writef_float(file, samples.data(), 1000);
        sf_close(file);

        ASSERT_EQ(render({}, c.input, c.output).frames(), 1000u);
        SF_INFO readInfo{};
        SNDFILE* in = sf_open(path(c.input).c_str(), SFM_READ, &readInfo);
        SNDFILE* out = sf_open(path(c.output).c_str(), SFM_READ, &readInfo);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        for (const auto& tag : tags) {
            // The standard is what the input file really holds, not the list of tags above.
            const char* kept = sf_get_string(in, tag.first);
            if (kept == nullptr) continue;  // not stored by the input's container
            const char* written = sf_get_string(out, tag.first);
            // AIFF holds no album or date.
            if (std::string(c.output) == "out.aiff" && tag.first != SF_STR_TITLE &&
                tag.first != SF_STR_ARTIST && tag.first != SF_STR_COMMENT) {
                continue;
            }
            // A null pointer against a text counts as different, so a tag lost on the way is
            // reported and not passed over.
            EXPECT_STREQ(written, kept) << "tag " << tag.first;
        }
        sf_close(in);
        sf_close(out);
    }
}

TEST_F(RenderTest, ClippingIsCountedAndReported) {
    std::vector<float> samples(1000, 0.25f);
    // Ten high samples at 0, 50 and so on to 450 and five low ones at 7, 57 and so on to 207 do
    // not overlap, which makes the 15 in the message.
    for (int i = 0; i < 10; ++i) samples[static_cast<std::size_t>(50 * i)] = 1.5f;
    for (int i = 0; i < 5; ++i) samples[static_cast<std::size_t>(50 * i + 7)] = -1.25f;
    samples[900] = 32767.0f / 32768.0f;  // full scale: not clipped
    samples[901] = -1.0f;
    writeAudio(path("loud.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, samples);

    const Outcome clipped = run({"--set", "mix=0", "--format", "wav16", "loud.wav", "out.wav"});
    EXPECT_EQ(clipped.status, 0);
    EXPECT_EQ(clipped.err, "crush-render: clipped 15 samples in 'out.wav'\n");
    const Audio out = readAudio(path("out.wav"));
    ASSERT_EQ(out.frames(), 1000u);
    // Values out of range are held at the ends: 1.5 becomes 32767 and -1.25 becomes -32768, which
    // reads as -1. Wrapping would flip the sign.
    EXPECT_EQ(out.samples[0], 32767.0f / 32768.0f);
    EXPECT_EQ(out.samples[7], -1.0f);

    // Float output holds the values: nothing clipped, nothing said.
    const Outcome kept = run({"--set", "mix=0", "loud.wav", "float.wav"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(readAudio(path("float.wav")).samples, samples);
}

TEST_F(RenderTest, DitherIsOffUnlessAskedFor) {
    // A level between two 16-bit steps: 0.3 of the way up from step 3277.
    const double steps = 3277.3;
    writeAudio(path("level.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000,
               std::vector<float>(8000, static_cast<float>(steps / 32768.0)));

    const Audio plain = render({"--set", "mix=0", "--format", "wav16"}, "level.wav", "plain.wav");
    ASSERT_EQ(plain.frames(), 8000u);
    // Without dither each sample rounds to step 3277, so the set holds a single value.
    EXPECT_EQ(std::set<float>(plain.samples.begin(), plain.samples.end()),
              std::set<float>{3277.0f / 32768.0f});

    const Audio dithered =
        render({"--set", "mix=0", "--format", "wav16", "--dither"}, "level.wav", "dither.wav");
    ASSERT_EQ(dithered.frames(), 8000u);
    double sum = 0.0;
    std::set<float> values;
    for (float v : dithered.samples) {
        const double step = static_cast<double>(v) * 32768.0;
        // Triangular noise spans one step to either side and rounding adds at most half a step,
        // hence 1.5.
        EXPECT_LE(std::fabs(step - steps), 1.5);
        sum += step;
        values.insert(v);
    }
    // From 3277.3 the noise reaches the steps 3276, 3277 and 3278; fewer values over 8000 samples
    // would mean noise that is too narrow.
    EXPECT_GE(values.size(), 3u);
    // Plain rounding would give a mean of 3277, off by 0.3 and well outside this limit.
    EXPECT_NEAR(sum / 8000.0, steps, 0.05);  // TPDF keeps the mean level
    // The same noise every time: renders stay repeatable.
    EXPECT_EQ(render({"--set", "mix=0", "--format", "wav16", "--dither"}, "level.wav", "again.wav")
                  .samples,
              dithered.samples);
}

// --- Values ---------------------------------------------------------------------------------

TEST_F(RenderTest, ValuesTakeTheParametersOwnUnitAndRange) {
    writeStereoInput("in.wav");
    struct Case {
        std::vector<std::string> typed;
        std::vector<std::string> plain;
    };
    // The left lists hold values as a user may type them, with unit, spaces or other letter case;
    // the right ones hold the bare numbers. The last two cases use the ends of the ranges, which
    // must be accepted.
    const Case cases[] = {
        {{"tone=35 %"}, {"tone=35"}},
        {{"tone=35%"}, {"tone=35"}},
        {{"bits=4 bit"}, {"bits=4"}},
        {{"bits=4BIT"}, {"bits=4"}},
        {{"downsample= 12 x "}, {"downsample=12"}},
        {{"bits=1", "downsample=64", "tone=0", "mix=100"}, {"bits=1.0", "downsample=64.0", "tone=0", "mix=100"}},
        {{"bits=16", "downsample=1", "tone=100"}, {"bits=16.0", "downsample=1.0", "tone=100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.front());
        std::vector<std::string> typed, plain;
        for (const std::string& s : c.typed) typed.insert(typed.end(), {"--set", s});
        for (const std::string& s : c.plain) plain.insert(plain.end(), {"--set", s});
        const Audio a = render(typed, "in.wav", "typed.wav");
        // One render is checked for length, so the comparison cannot succeed on two empty results.
        ASSERT_EQ(a.frames(), 3001u);
        EXPECT_EQ(a.samples, render(plain, "in.wav", "plain.wav").samples);
    }

    // The host's own scale: bits 4 is 0.2 of the way from 1 to 16; mix 0 is dry.
    EXPECT_EQ(render({"--set-normalized", "bits=0.2", "--set", "downsample=1"}, "in.wav", "n.wav")
                  .samples,
              render({"--set", "bits=4", "--set", "downsample=1"}, "in.wav", "t.wav").samples);
    EXPECT_EQ(render({"--program", "3", "--set-normalized", "mix=0"}, "in.wav", "dry.wav").samples,
              readAudio(path("in.wav")).samples);
}

// The one line of --list --json that holds `key`.
std::string jsonLineWith(const std::string& json, const std::string& key) {
    // Relies on the JSON being printed with one entry per line; the first line that contains the
    // key wins.
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(key) != std::string::npos) return line;
    }
    return "";
}

TEST_F(RenderTest, ListAsJsonForScripts) {
    const Outcome result = run({"--program", "Broken Radio", "--set", "mix=50", "--list", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& json = result.out;
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.substr(json.size() - 2), "}\n");
    struct Case {
        const char* id;
        std::vector<std::string> fields;
    };
    // A comma after a number makes it complete, so a min_value of 1 is not satisfied by 16. The
    // 0.2 has no comma and may have further digits, since it has no exact binary form. Entries
    // with an empty list only have to exist.
    const Case cases[] = {
        {"\"id\": \"bits\"",
         {"\"index\": 0", "\"name\": \"Bits\"", "\"unit\": \"bit\"", "\"min\": \"1.0\"",
          "\"max\": \"16.0\"", "\"min_value\": 1,", "\"max_value\": 16,", "\"default\": \"8.0\"",
          "\"display\": \"4.0\"", "\"value\": 0.2", "\"plain_value\": 4,"}},
        {"\"id\": \"downsample\"",
         {"\"index\": 1", "\"unit\": \"x\"", "\"max\": \"64.0\"", "\"display\": \"12.0\"",
          "\"plain_value\": 12,"}},
        {"\"id\": \"tone\"",
         {"\"unit\": \"%\"", "\"default\": \"80\"", "\"display\": \"35\"", "\"plain_value\": 35,"}},
        {"\"id\": \"mix\"",
         {"\"index\": 3", "\"default\": \"100\"", "\"default_normalized\": 1,", "\"value\": 0.5,",
          "\"plain_value\": 50,", "\"display\": \"50\""}},
        {"\"index\": 3, \"name\": \"Broken Radio\"", {}},
        {"\"index\": 0, \"name\": \"Init 8-bit\"", {}},
        {"\"current_program\": 3,", {}},
        {"\"loaded_program\": null", {}},
        {"\"name\": \"QUARN Crush\", \"vendor\": \"QUARN Audio\", \"version\": 1000", {"\"chunks\": true"}},
    };
    for (const Case& c : cases) {
        const std::string line = jsonLineWith(json, c.id);
        EXPECT_NE(line, "") << c.id << " missing in\n" << json;
        for (const std::string& field : c.fields) {
            EXPECT_NE(line.find(field), std::string::npos) << field << " missing in " << line;
        }
    }
    // --json is no mode of its own; without --list it is an error of the command line.
    EXPECT_EQ(run({"--json"}).status, 2);

    // The plain value is the parameter's own, not the rounded display text.
    const Outcome fine = run({"--set", "bits=4.25", "--set", "downsample=2.5", "--list", "--json"});
    ASSERT_EQ(fine.status, 0) << fine.err;
    // The display has one decimal, so 4.25 could not be recovered from it.
    EXPECT_NE(jsonLineWith(fine.out, "\"id\": \"bits\"").find("\"plain_value\": 4.25,"), std::string::npos)
        << fine.out;
    EXPECT_NE(jsonLineWith(fine.out, "\"id\": \"downsample\"").find("\"plain_value\": 2.5,"),
              std::string::npos)
        << fine.out;
}

// --- Preset files -----------------------------------------------------------------------------

TEST_F(RenderTest, PresetFilesRoundTripAndNameTheirProgram) {
    writeStereoInput("in.wav");
    const std::vector<std::string> settings{"--program", "3", "--set", "bits=5", "--set", "mix=70"};
    // The same settings are used for saving and for the direct render, so loading the preset has
    // to bring back both the program and the changed values.
    std::vector<std::string> save = settings;
    save.insert(save.end(), {"--save-preset", "radio.fxp", "--save-state", "radio.state"});
    ASSERT_EQ(run(save).status, 0);
    save = settings;
    save.insert(save.end(), {"--save-preset", "radio.fxb"});
    ASSERT_EQ(run(save).status, 0);

    const Audio expected = render(settings, "in.wav", "expected.wav");
    ASSERT_EQ(expected.frames(), 3001u);
    EXPECT_EQ(render({"--load-preset", "radio.fxp"}, "in.wav", "fxp.wav").samples, expected.samples);
    EXPECT_EQ(render({"--load-preset", "radio.fxb"}, "in.wav", "fxb.wav").samples, expected.samples);
    // Saved while rendering: the same file.
    std::vector<std::string> both = settings;
    both.insert(both.end(), {"--save-preset", "render.fxp"});
    render(both, "in.wav", "both.wav");
    EXPECT_EQ(readText(path("render.fxp")), readText(path("radio.fxp")));

    // Values changed from Broken Radio: the preset does not claim to be it.
    const Outcome list = run({"--load-preset", "radio.fxp", "--list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\nprogram: Broken Radio (edited) (from radio.fxp)\n"), std::string::npos)
        << list.out;
    const Outcome json = run({"--load-preset", "radio.fxp", "--list", "--json"});
    EXPECT_NE(json.out.find("\"loaded_program\": {\"name\": \"Broken Radio (edited)\", \"file\": \"radio.fxp\"}"),
              std::string::npos)
        << json.out;
}

// The program line of --list after --load-preset and the program marked "*",
// in text and JSON: the program a preset file names, which is the one a
// preset saved from a program names until --set changes a value of it.
TEST_F(RenderTest, PresetNamesTheProgramItsValuesAreAndListMarksIt) {
    writeStereoInput("in.wav");
    struct Case {
        std::vector<std::string> save;  // the settings saved into p.fxp
        std::vector<std::string> load;  // after --load-preset p.fxp
        const char* name;               // the program name p.fxp holds
        int marked;                     // -1: none
    };
    // A set value equal to the program's own, bits 4 in Broken Radio, is no edit. In the seventh
    // case the name alone decides the mark: program 1 with bits 4, saved as Broken Radio, marks
    // program 3. In the last case a --program after the preset takes over, so no loaded program is
    // named.
    const Case cases[] = {
        {{"--program", "3"}, {}, "Broken Radio", 3},
        {{"--program", "Console Grit"}, {}, "Console Grit", 2},
        {{"--program", "3", "--set", "bits=4"}, {}, "Broken Radio", 3},  // the program's own value
        {{"--program", "3", "--set", "bits=5"}, {}, "Broken Radio (edited)", -1},
        {{"--program", "3", "--set-normalized", "mix=0.5"}, {}, "Broken Radio (edited)", -1},
        {{"--program", "3", "--set", "bits=5", "--preset-name", "Radio Five"}, {}, "Radio Five", -1},
        {{"--program", "1", "--set", "bits=4", "--preset-name", "Broken Radio"}, {}, "Broken Radio", 3},
        {{"--program", "3"}, {"--program", "1"}, nullptr, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> save = c.save;
        save.insert(save.end(), {"--force", "--save-preset", "p.fxp"});
        SCOPED_TRACE(::testing::PrintToString(save) + " " + ::testing::PrintToString(c.load));
        ASSERT_EQ(run(save).status, 0);
        std::vector<std::string> list{"--load-preset", "p.fxp"};
        list.insert(list.end(), c.load.begin(), c.load.end());
        list.push_back("--list");
        const Outcome text = run(list);
        ASSERT_EQ(text.status, 0) << text.err;
        // The same arguments with --json appended, so text and JSON describe one state.
        list.push_back("--json");
        const Outcome json = run(list);
        ASSERT_EQ(json.status, 0) << json.err;

        const std::string from = c.name != nullptr ? std::string("\nprogram: ") + c.name + " (from p.fxp)\n" : "";
        if (c.name != nullptr) {
            EXPECT_NE(text.out.find(from), std::string::npos) << text.out;
            EXPECT_NE(json.out.find(std::string("\"loaded_program\": {\"name\": \"") + c.name + "\""),
                      std::string::npos)
                << json.out;
        } else {
            EXPECT_EQ(text.out.find("\nprogram: "), std::string::npos) << text.out;
            EXPECT_NE(json.out.find("\"loaded_program\": null"), std::string::npos) << json.out;
        }
        std::vector<std::string> marks;
        // Starts at the program table, since the parameter table has rows of its own. A missing
        // heading makes substr throw, which fails the test.
        std::istringstream lines(text.out.substr(text.out.find("\nPrograms:\n")));
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> fields = tableFields(line);
            // A marked row has three fields: the star, the number and the name. The numbers are
            // collected, not just searched for, so a second mark would fail the comparison.
            if (fields.size() == 3 && fields[0] == "*") marks.push_back(fields[1]);
        }
        const std::string current = "\"current_program\": ";
        if (c.marked >= 0) {
            EXPECT_EQ(marks, std::vector<std::string>{std::to_string(c.marked)}) << text.out;
            EXPECT_NE(json.out.find(current + std::to_string(c.marked) + ","), std::string::npos) << json.out;
        } else {
            EXPECT_TRUE(marks.empty()) << text.out;
            EXPECT_NE(json.out.find(current + "null,"), std::string::npos) << json.out;
        }
    }
    // The program a preset names is selected first: the render is the preset's.
    ASSERT_EQ(run({"--program", "2", "--set", "mix=30", "--preset-name", "Broken Radio", "--force",
                   "--save-preset", "p.fxp"})
                  .status,
              0);
    // The saved values belong to program 2 with mix 30, but the file calls itself Broken Radio.
    // The render must follow the values, so a selection made from the name may not overwrite them.
    EXPECT_EQ(render({"--load-preset", "p.fxp"}, "in.wav", "loaded.wav").samples,
              render({"--program", "2", "--set", "mix=30"}, "in.wav", "set.wav").samples);
    EXPECT_EQ(run({"--preset-name", "X", "--list"}).status, 2);
}

TEST_F(RenderTest, PresetFilesHaveThePublishedLayout) {
    const std::uint32_t id = jsonUniqueId(run({"--list", "--json"}).out);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(run({"--program", "2", "--set", "tone=60", "--save-state", "grit.state",
                   "--save-preset", "grit.fxp"})
                  .status,
              0);
    ASSERT_EQ(run({"--program", "2", "--set", "tone=60", "--save-preset", "grit.fxb"}).status, 0);
    const std::vector<std::uint8_t> state = readBytes(path("grit.state"));
    ASSERT_FALSE(state.empty());

    // Program: header, 28-byte name, then the chunk with its size.
    const std::vector<std::uint8_t> fxp = readBytes(path("grit.fxp"));
    // 28 bytes of header fields, 28 of name and 4 of chunk size come before the state, which makes
    // 60.
    ASSERT_EQ(fxp.size(), 60u + state.size());
    EXPECT_EQ(textAt(fxp, 0, 4), "CcnK");
    EXPECT_EQ(bigEndianAt(fxp, 4), fxp.size() - 8);
    EXPECT_EQ(textAt(fxp, 8, 4), "FPCh");
    EXPECT_EQ(bigEndianAt(fxp, 12), 1u);
    EXPECT_EQ(bigEndianAt(fxp, 16), id);
    EXPECT_EQ(bigEndianAt(fxp, 20), 1000u);
    EXPECT_EQ(bigEndianAt(fxp, 24), 4u);
    // The name has 12 characters, so 16 NULs fill the 28-byte field.
    EXPECT_EQ(textAt(fxp, 28, 28), std::string("Console Grit") + std::string(16, '\0'));
    EXPECT_EQ(bigEndianAt(fxp, 56), state.size());
    // The chunk is the very content that --save-state wrote in the same run.
    EXPECT_EQ(textAt(fxp, 60, state.size()), std::string(state.begin(), state.end()));

    // Bank: header, current program, 124 spare bytes, then the chunk.
    const std::vector<std::uint8_t> fxb = readBytes(path("grit.fxb"));
    // 28 bytes of header fields, 4 for the current program, 124 spare ones and 4 of chunk size
    // precede the state: 160.
    ASSERT_EQ(fxb.size(), 160u + state.size());
    EXPECT_EQ(textAt(fxb, 0, 4), "CcnK");
    EXPECT_EQ(bigEndianAt(fxb, 4), fxb.size() - 8);
    EXPECT_EQ(textAt(fxb, 8, 4), "FBCh");
    EXPECT_EQ(bigEndianAt(fxb, 12), 2u);
    EXPECT_EQ(bigEndianAt(fxb, 16), id);
    // Five programs in the bank, with number 2 as the current one in the next field.
    EXPECT_EQ(bigEndianAt(fxb, 24), 5u);
    EXPECT_EQ(bigEndianAt(fxb, 28), 2u);
    EXPECT_EQ(textAt(fxb, 32, 124), std::string(124, '\0'));
    EXPECT_EQ(bigEndianAt(fxb, 156), state.size());
    EXPECT_EQ(textAt(fxb, 160, state.size()), std::string(state.begin(), state.end()));
}

TEST_F(RenderTest, PresetFilesMadeFromTheLayoutLoad) {
    writeStereoInput("in.wav");
    const std::uint32_t id = jsonUniqueId(run({"--list", "--json"}).out);
    ASSERT_NE(id, 0u);
    // Four values between 0 and 1 in parameter order; the reference render sets the same ones
    // through --set-normalized.
    const std::vector<float> values{0.2f, 0.5f, 0.35f, 0.75f};
    const Audio expected = render({"--set-normalized", "bits=0.2", "--set-normalized", "downsample=0.5",
                                   "--set-normalized", "tone=0.35", "--set-normalized", "mix=0.75"},
                                  "in.wav", "expected.wav");
    ASSERT_EQ(expected.frames(), 3001u);

    // A program of values.
    writeBytes(path("mine.fxp"), valueProgram(id, "Mine", values));
    EXPECT_EQ(render({"--load-preset", "mine.fxp"}, "in.wav", "fxp.wav").samples, expected.samples);
    EXPECT_NE(run({"--load-preset", "mine.fxp", "--list"}).out.find("\nprogram: Mine (from mine.fxp)\n"),
              std::string::npos);

    // A version 1 bank of values: the first program is the current one.
    PresetBytes bank1;
    // Version 1 has 128 spare bytes where version 2 has the current program number and 124 spare
    // ones, so in both the programs start at the same offset, 156 with the outer header.
    bank1.tag("FxBk").u32(1).u32(id).u32(1000).u32(2).zeros(128);
    bank1.raw(valueProgram(id, "First", values)).raw(valueProgram(id, "Second", {1, 1, 1, 1}));
    writeBytes(path("v1.fxb"), withHeader(bank1.bytes));
    EXPECT_EQ(render({"--load-preset", "v1.fxb"}, "in.wav", "v1.wav").samples, expected.samples);

    // A version 2 bank of values names its current program.
    PresetBytes bank2;
    // The current program is 1, counted from zero, and the first program holds other values, so a
    // loader that took the first one would give a different render.
    bank2.tag("FxBk").u32(2).u32(id).u32(1000).u32(2).u32(1).zeros(124);
    bank2.raw(valueProgram(id, "First", {1, 1, 1, 1})).raw(valueProgram(id, "Second", values));
    writeBytes(path("v2.fxb"), withHeader(bank2.bytes));
    EXPECT_EQ(render({"--load-preset", "v2.fxb"}, "in.wav", "v2.wav").samples, expected.samples);

    // A chunk bank holding a state of this plug-in.
    ASSERT_EQ(run({"--program", "4", "--save-state", "dust.state"}).status, 0);
    PresetBytes chunkBank;
    const std::vector<std::uint8_t> state = readBytes(path("dust.state"));
    // Five programs with 4 as the current one, then the size of the state and the state itself, in
    // the order in which the renderer writes its own banks.
    chunkBank.tag("FBCh").u32(2).u32(id).u32(1000).u32(5).u32(4).zeros(124);
    chunkBank.u32(static_cast<std::uint32_t>(state.size())).raw(state);
    writeBytes(path("dust.fxb"), withHeader(chunkBank.bytes));
    EXPECT_EQ(render({"--load-preset", "dust.fxb"}, "in.wav", "dust.wav").samples,
              render({"--program", "4"}, "in.wav", "program.wav").samples);
}

// --- Finding plug-ins ---------------------------------------------------------------------

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    // An empty source counts as an error, which also covers a source that cannot be read.
    const std::string bytes = readText(from);
    if (bytes.empty()) return false;
    writeText(to, bytes);
    // The mode is set explicitly, since a file made by ofstream is not executable.
    return ::chmod(to.c_str(), mode) == 0;
}

TEST_F(RenderTest, PluginNamesAreLookedUpWhereHostsLook) {
    for (const char* dir : {"vst", "lxvst", "home", "home/.vst", "empty"})
        ASSERT_EQ(::mkdir(path(dir).c_str(), 0755), 0);
    // Each folder gets a differently named link to the same plug-in, so the name that is found
    // tells which folder was searched.
    ASSERT_EQ(::symlink(plugin.c_str(), path("vst/crushy.so").c_str()), 0);
    ASSERT_EQ(::symlink(plugin.c_str(), path("lxvst/crushy-lx.so").c_str()), 0);
    ASSERT_EQ(::symlink(plugin.c_str(), path("home/.vst/crushy-home.so").c_str()), 0);
    struct Case {
        std::vector<std::string> environment;
        const char* name;
        int status;
    };
    // A setting without an equals sign removes the variable. The first case puts the folder with
    // the link second, after an empty one; names are given both with and without .so.
    const Case cases[] = {
        {{"VST_PATH=" + path("empty") + ":" + path("vst"), "LXVST_PATH", "HOME=" + path("home")}, "crushy", 0},
        {{"VST_PATH", "LXVST_PATH=" + path("lxvst"), "HOME=" + path("home")}, "crushy-lx.so", 0},
        {{"VST_PATH", "LXVST_PATH", "HOME=" + path("home")}, "crushy-home", 0},
        // Either variable replaces the usual folders.
        {{"VST_PATH=" + path("vst"), "LXVST_PATH", "HOME=" + path("home")}, "crushy-home", 1},
        {{"VST_PATH", "LXVST_PATH", "HOME=" + path("home")}, "crushy", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + c.environment.front());
        // Replaced for each case and applied in the child, so nothing carries over.
        childEnvironment = c.environment;
        // The true keeps the fixture from adding its own --plugin, which leaves the named one as
        // the only choice.
        const Outcome result = run({"--plugin", c.name, "--list"}, true);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 0) {
            EXPECT_EQ(result.out.rfind("QUARN Crush by QUARN Audio", 0), 0u) << result.out;
        } else {
            EXPECT_NE(result.err.find(c.name), std::string::npos) << result.err;
        }
    }
}

TEST_F(RenderTest, ModulesWithOnlyTheOlderEntryPointLoad) {
    const std::string olderModule = environment("MAIN_ENTRY_PLUGIN");
    ASSERT_FALSE(olderModule.empty()) << "MAIN_ENTRY_PLUGIN is not set";
    writeStereoInput("in.wav");
    const Audio usual = render({"--program", "3"}, "in.wav", "usual.wav");
    const Audio older = render({"--plugin", olderModule, "--program", "3"}, "in.wav", "older.wav");
    EXPECT_EQ(older.samples, usual.samples);
}

TEST_F(RenderTest, InstalledRendererFindsOnlyInstalledPlugins) {
    // An install tree far from the build: bin/crush-render and lib/vst/.
    for (const char* dir : {"usr", "usr/bin", "usr/lib", "usr/lib/vst", "empty"})
        ASSERT_EQ(::mkdir(path(dir).c_str(), 0755), 0);
    // A real copy, not a link, so the path of the running binary lies in the test folder even when
    // links are resolved.
    ASSERT_TRUE(copyFile(renderer, path("usr/bin/crush-render"), 0755));
    ASSERT_TRUE(copyFile(plugin, path("usr/lib/vst/crush_plugin.so"), 0644));
    // Changes this test's fixture alone; the next test gets a new object with the built renderer
    // again.
    renderer = path("usr/bin/crush-render");
    childEnvironment = {"VST_PATH=" + path("empty"), "LXVST_PATH"};

    const Outcome installed = run({"--list"}, true);
    ASSERT_EQ(installed.status, 0) << installed.err;
    char resolved[PATH_MAX];
    // The temporary folder may itself lie behind a link, so the expected path is resolved.
    ASSERT_NE(::realpath(path("usr/lib/vst/crush_plugin.so").c_str(), resolved), nullptr);
    EXPECT_NE(installed.out.find(std::string("plug-in file: ") + resolved + "\n"), std::string::npos)
        << installed.out;

    // Without it, the plug-in of the build is not used.
    ASSERT_EQ(::unlink(path("usr/lib/vst/crush_plugin.so").c_str()), 0);
    const Outcome missing = run({"--list"}, true);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no crush_plugin.so found"), std::string::npos) << missing.err;
}

// --- Batches and pipes -----------------------------------------------------------------------

TEST_F(RenderTest, BatchRendersEveryInputIntoTheFolder) {
    ASSERT_EQ(::mkdir(path("in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
    writeStereoInput("in/a.wav");
    writeAudio(path("in/b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050,
               testSignal(1, 2000, 22050));
    writeText(path("in/broken.wav"), "no audio\n");
    writeStereoInput("in/c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 700);
    // Rendered one by one as references; each batch output has to equal the single render.
    const Audio a = render({"--program", "3"}, "in/a.wav", "a.wav");
    const Audio b = render({"--program", "3"}, "in/b.flac", "b.flac");
    const Audio c = render({"--program", "3"}, "in/c.aiff", "c.aiff");

    for (const char* jobs : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        // The count of 8 asks for more jobs than there are files. The unreadable file stands
        // second, so the ones after it show that a failure does not stop the batch.
        const Outcome result = run({"--program", "3", "--output-dir", "out", "--suffix", "-radio",
                                    "-j", jobs, "in/a.wav", "in/broken.wav", "in/b.flac",
                                    "in/c.aiff"});
        EXPECT_EQ(result.status, 1);
        // One error line for the failed file, then the summary.
        EXPECT_EQ(result.err.rfind("crush-render: error: in/broken.wav: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("\ncrush-render: rendered 3 of 4 files; 1 failed\n"),
                  std::string::npos)
            << result.err;
        // Two lines in total, whatever the number of jobs, so messages are neither repeated nor
        // mixed.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        EXPECT_EQ(readAudio(path("out/a-radio.wav")).samples, a.samples);
        EXPECT_EQ(readAudio(path("out/b-radio.flac")).samples, b.samples);
        // The outputs are deleted after each turn, or those of an earlier job count would pass for
        // new ones.
        EXPECT_EQ(readAudio(path("out/c-radio.aiff")).samples, c.samples);
        ::unlink(path("out/a-radio.wav").c_str());
        ::unlink(path("out/b-radio.flac").c_str());
        ::unlink(path("out/c-radio.aiff").c_str());
    }

    // Names kept; --format gives its container's extension where that differs.
    const Outcome converted =
        run({"--program", "3", "--format", "wav32f", "--output-dir", "out", "in/a.wav", "in/b.flac"});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, "crush-render: rendered 2 of 2 files\n");
    const Audio bWav = readAudio(path("out/b.wav"));
    EXPECT_EQ(bWav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(bWav.samples,
              render({"--program", "3", "--format", "wav32f"}, "in/b.flac", "b.wav").samples);
    const Audio aFloat = render({"--program", "3", "--format", "wav32f"}, "in/a.wav", "af.wav");
    EXPECT_EQ(readAudio(path("out/a.wav")).samples, aFloat.samples);

    // A missing folder is made (its parent must exist).
    const Outcome made = run({"--program", "3", "--output-dir", "out/new", "in/a.wav"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(readAudio(path("out/new/a.wav")).samples, a.samples);

    // Two inputs of one name would overwrite each other: nothing is rendered.
    ASSERT_EQ(::mkdir(path("in/sub").c_str(), 0755), 0);
    writeStereoInput("in/sub/a.wav");
    // Both inputs would become out/a.wav. Even --force does not allow that, and the a.wav from the
    // conversion above must remain as it was.
    const Outcome clash = run({"--output-dir", "out", "--force", "in/a.wav", "in/sub/a.wav"});
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.err.find("both"), std::string::npos) << clash.err;
    EXPECT_EQ(readAudio(path("out/a.wav")).samples, aFloat.samples);
}

TEST_F(RenderTest, StandardInputAndOutputCarryStreams) {
    writeStereoInput("in.wav");
    writeStereoInput("in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16);
    const Audio expected = render({"--program", "3"}, "in.wav", "expected.wav");
    const Audio expectedAu = render({"--program", "3"}, "in.wav", "expected.au");

    struct Case {
        const char* input;  // fed through a pipe
        std::vector<std::string> args;
        const char* written;  // file the render leaves; null: standard output
        // Points at one of the two references above, which outlive the table.
        const Audio* expected;
    };
    const Case cases[] = {
        {"in.wav", {"--program", "3", "-", "piped.wav"}, "piped.wav", &expected},
        {"in.au", {"--program", "3", "-", "piped.wav"}, "piped.wav", &expected},
        {"", {"--program", "3", "in.wav", "-", "--format", "au16"}, nullptr, &expectedAu},
        {"in.wav", {"--program", "3", "-", "-", "--format", "au16"}, nullptr, &expectedAu},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE("crush-render" + shown);
        // No input name means an empty standard input; the render then reads in.wav from the
        // folder.
        const Outcome result = runPiped(c.args, *c.input ? readText(path(c.input)) : "");
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        if (c.written == nullptr) {
            // The bytes from standard output are stored as a file so that readAudio can open them.
            writeText(path("stdout.au"), result.out);
            EXPECT_EQ(readAudio(path("stdout.au")).samples, c.expected->samples);
        } else {
            EXPECT_EQ(readAudio(path(c.written)).samples, c.expected->samples);
        }
    }

    // A pipe takes no WAV (its header is written last); a file does.
    const Outcome refused = runPiped({"in.wav", "-", "--format", "wav16"}, "");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("pipe"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    // run() sends standard output to a regular file, which can be written again at an earlier
    // position, so a WAV succeeds here.
    const Outcome redirected = run({"--program", "3", "in.wav", "-", "--format", "wav16"});
    ASSERT_EQ(redirected.status, 0) << redirected.err;
    writeText(path("redirected.wav"), redirected.out);
    EXPECT_EQ(readAudio(path("redirected.wav")).samples, expected.samples);
}

// --- Errors ----------------------------------------------------------------------------------

TEST_F(RenderTest, EveryErrorIsOneLineAndLeavesNoFile) {
    writeStereoInput("in.wav");
    writeStereoInput("float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(path("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100,
               testSignal(3, 100, 44100));
    writeText(path("text.wav"), "this is no audio file\n");
    ASSERT_EQ(::symlink("in.wav", path("link.wav").c_str()), 0);
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    const std::string notAPlugin = environment("NOT_A_PLUGIN");
    ASSERT_FALSE(notAPlugin.empty()) << "NOT_A_PLUGIN is not set";
    const std::uint32_t id = jsonUniqueId(run({"--list", "--json"}).out);
    ASSERT_NE(id, 0u);
    const std::vector<float> values{0.5f, 0.5f, 0.5f, 0.5f};
    // Well-formed but for another plug-in: the id is one too high.
    writeBytes(path("other.fxp"), valueProgram(id + 1, "Other", values));
    std::vector<std::uint8_t> cut = valueProgram(id, "Cut", values);
    // Three bytes are missing at the end while the size field still tells the full length.
    cut.resize(cut.size() - 3);
    writeBytes(path("cut.fxp"), cut);
    // Well-formed files with a count of three parameters instead of four and, next, with a value
    // above 1.
    writeBytes(path("three.fxp"), valueProgram(id, "Three", {0.5f, 0.5f, 0.5f}));
    writeBytes(path("high.fxp"), valueProgram(id, "High", {0.5f, 2.0f, 0.5f, 0.5f}));
    PresetBytes odd;
    // A valid outer header around a tag that is neither a program nor a bank.
    odd.tag("FxZz").u32(1).u32(id).zeros(40);
    writeBytes(path("odd.fxp"), withHeader(odd.bytes));

    struct Case {
        std::vector<std::string> args;
        // 2 for a wrong command line, such as an option without its value; 1 for a file or setting
        // that cannot be used, such as a missing input.
        int status;
        const char* says;  // part of the message
    };
    // The INPUT is recognised as the same file under another spelling: ./in.wav, a link and a
    // detour through sub are refused like in.wav itself.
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
        // Values
        {{"--set", "bits=4xyz", "in.wav", "out.wav"}, 1, "1.0 to 16.0 bit"},
        {{"--set", "bits=4,5", "in.wav", "out.wav"}, 1, "1.0 to 16.0 bit"},
        {{"--set", "tone=35 Hz", "in.wav", "out.wav"}, 1, "0 to 100 %"},
        {{"--set", "mix=-6 dB", "in.wav", "out.wav"}, 1, "0 to 100 %"},
        {{"--set", "mix=150", "in.wav", "out.wav"}, 1, "0 to 100 %"},
        {{"--set", "bits=0", "in.wav", "out.wav"}, 1, "1.0 to 16.0 bit"},
        {{"--set", "bits=16.5", "in.wav", "out.wav"}, 1, "1.0 to 16.0 bit"},
        {{"--set", "downsample=100", "in.wav", "out.wav"}, 1, "1.0 to 64.0 x"},
        {{"--set", "mix=inf", "in.wav", "out.wav"}, 1, "inf"},
        {{"--set-normalized", "bits=1.5", "in.wav", "out.wav"}, 1, "0 to 1"},
        {{"--set-normalized", "bits=0.5 bit", "in.wav", "out.wav"}, 1, "0 to 1"},
        {{"--set-normalized", "mix", "in.wav", "out.wav"}, 2, "PARAM=VALUE"},
        // Preset files
        {{"--load-preset", "other.fxp", "in.wav", "out.wav"}, 1, "not"},
        {{"--load-preset", "cut.fxp", "in.wav", "out.wav"}, 1, "cut short"},
        {{"--load-preset", "three.fxp", "in.wav", "out.wav"}, 1, "3 parameters"},
        {{"--load-preset", "high.fxp", "in.wav", "out.wav"}, 1, "0 to 1"},
        {{"--load-preset", "odd.fxp", "in.wav", "out.wav"}, 1, "neither"},
        {{"--load-preset", "text.wav", "in.wav", "out.wav"}, 1, "CcnK"},
        {{"--load-preset", "missing.fxp", "--list"}, 1, "missing.fxp"},
        {{"--save-preset", "out.preset", "in.wav", "out.wav"}, 2, ".fxp"},
        {{"--save-preset", "in.wav", "in.wav", "out.wav"}, 1, "in.wav"},
        // Containers
        {{"in.wav", "out.xyz"}, 2, "--format"},
        {{"in.wav", "out"}, 2, "--format"},
        {{"--format", "wav16", "in.wav", "x.flac"}, 2, "agree"},
        {{"--format", "vorbis", "in.wav", "x.opus"}, 2, "agree"},
        {{"in.wav", "out.ogg"}, 1, "vorbis"},
        {{"--demo-signal", "demo.xyz"}, 2, "extension"},
        {{"--dither", "float.wav", "out.wav"}, 1, "--dither"},
        {{"--dither", "in.wav", "out.ogg", "--format", "vorbis"}, 1, "--dither"},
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
        // Batches and streams
        {{"--suffix", "-x", "in.wav", "out.wav"}, 2, "--output-dir"},
        {{"--output-dir", "sub", "--save-state", "x.state", "in.wav"}, 2, "--save-state"},
        {{"--output-dir", "sub"}, 2, "INPUT"},
        {{"--output-dir", "nowhere/new", "in.wav"}, 1, "its parent folder 'nowhere' does not exist"},
        {{"--output-dir", "text.wav", "in.wav"}, 1, "is no folder"},
        {{"--output-dir", "sub", "-"}, 2, "standard input"},
        {{"--output-dir", "sub", "--suffix", "a/b", "in.wav"}, 2, "--suffix"},
        {{"-j", "0", "--output-dir", "sub", "in.wav"}, 2, "-j"},
        {{"-j", "two", "--output-dir", "sub", "in.wav"}, 2, "two"},
        {{"in.wav", "-"}, 2, "--format"},
        {{"--json"}, 2, "--list"},
        {{"in.wav", "out.wav", "more.wav"}, 2, "too many"},
        {{"--block"}, 2, "needs a value"},
        {{}, 2, "INPUT and OUTPUT"},
    };

    // One snapshot serves the whole table, because a failing run must leave the folder as it was.
    // A file left by one case would fail that case and those after it.
    const std::set<std::string> before = entries();
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE("crush-render" + shown);
        // The cases name the plug-in themselves where they need another one.
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err.rfind("crush-render: error: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entries(), before);
    }
    // The symlink is still a symlink to the input.
    char target[64] = {};
    // readlink adds no terminating NUL; the array is zeroed and one byte is held back for it.
    EXPECT_GT(::readlink(path("link.wav").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "in.wav");
}

TEST_F(RenderTest, ManualPageCoversEveryOptionOfTheHelp) {
    const std::string page = readText(environment("CRUSH_RENDER_MAN"));
    ASSERT_FALSE(page.empty()) << "CRUSH_RENDER_MAN is not set or empty";
    std::string text;  // roff's "\-" as "-"
    for (std::size_t i = 0; i < page.size(); ++i) {
        // Only the backslash is dropped here; the hyphen after it is copied in the next turn.
        if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') continue;
        text += page[i];
    }
    const std::string help = run({"--help"}).out;
    std::set<std::string> options;
    // Each hyphen in the help is a possible start of an option. A hyphen inside a word, as in
    // crush-render, has a letter before it and is skipped, as is the second one of a long option.
    for (std::size_t at = help.find('-'); at != std::string::npos; at = help.find('-', at + 1)) {
        if (at > 0 && help[at - 1] != ' ' && help[at - 1] != '[' && help[at - 1] != ',') continue;
        std::size_t end = at + 1;
        if (end < help.size() && help[end] == '-') ++end;
        // The name starts behind one or two hyphens. Later hyphens belong to the name, so
        // --set-normalized is taken whole. A lone hyphen has no name and is not added.
        const std::size_t nameStart = end;
        while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) ||
                                     (help[end] == '-' && end > nameStart)))
            ++end;
        if (end > nameStart) options.insert(help.substr(at, end - at));
    }
    // A floor for the number found, so a change in the help's layout that hides the options from
    // this scan fails instead of passing with nothing checked.
    ASSERT_GT(options.size(), 20u);
    for (const std::string& option : options) {
        EXPECT_NE(text.find(option), std::string::npos) << option << " is not in the manual page";
    }
    const std::string version = run({"--version"}).out;
    ASSERT_EQ(version.back(), '\n');
    // The final newline is cut off, and the quotes around the version make it match as a whole
    // argument and not as part of a longer one.
    EXPECT_NE(page.find("\"" + version.substr(0, version.size() - 1) + "\""), std::string::npos)
        << "the manual page's .TH line names another version than " << version;
}

TEST_F(RenderTest, HelpAndVersionGoToStandardOutput) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: crush-render", 0), 0u) << help.out;
    // Help that was asked for counts as success: status 0 and nothing on stderr.
    EXPECT_EQ(help.err, "");
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("crush-render ", 0), 0u) << version.out;
}

}  // namespace
