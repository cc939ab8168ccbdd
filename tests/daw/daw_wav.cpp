// Audio files for the DAW tests, through libsndfile, float for float:
//     daw_wav split STEREO LEFT RIGHT    the two channels as mono float WAVs
//     daw_wav frames FILE                the number of frames
//     daw_wav pad IN OUT FRAMES          IN after FRAMES frames of silence, float
//     daw_wav compare EXPECTED ACTUAL [SKIP]
//                                        the same rate, channels, frames and
//                                        sample bits (exit 1 when not), from
//                                        frame SKIP of EXPECTED on
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each command loads whole files into memory as interleaved floats, works on that buffer, and
// reports on it or writes it back as 32-bit float WAV. main picks the command by name and argument
// count, and readAll fills info and samples together, so samples holds frames times channels
// values. Code that edits one must adjust the other, as compare does, or let writeFloat derive the
// frame count from the buffer, as pad does. Exit status 1 is kept for files that differ; bad usage
// and failed reads or writes give 2.
struct Audio {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

// Expects a fresh Audio: libsndfile wants the format field zero when opening for reading, which
// info{} provides, and fills in the rest from the header.
bool readAll(const char* path, Audio& audio) {
    SNDFILE* file = sf_open(path, SFM_READ, &audio.info);
    if (file == nullptr) {
        // With no handle to ask, sf_strerror(nullptr) gives the reason for the failed open.
        std::fprintf(stderr, "daw_wav: cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    audio.samples.resize(static_cast<std::size_t>(audio.info.frames) * static_cast<std::size_t>(audio.info.channels));
    // The readf call counts frames, not single values, so a stereo file of 3 frames fills 6 floats
    // and returns 3. A smaller count means truncated data and fails the read.
    const sf_count_t got = sf_readf_float(file, audio.samples.data(), audio.info.frames);
    sf_close(file);
    if (got != audio.info.frames) {
        std::fprintf(stderr, "daw_wav: %s: read %lld of %lld frames\n", path, static_cast<long long>(got),
                     static_cast<long long>(audio.info.frames));
        return false;
    }
    return true;
}

// samples must hold whole frames and channels must not be zero, since the frame count is their
// quotient.
bool writeFloat(const char* path, int sampleRate, int channels, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "daw_wav: cannot write %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    const sf_count_t written = sf_writef_float(file, samples.data(), frames);
    // Closing comes first in the condition so the file is closed even after a short write. Its
    // result counts too, because buffered data and the final header may only reach the disk here.
    return sf_close(file) == 0 && written == frames;
}

// Steps through the interleaved buffer one frame at a time: for channel 1 of a stereo file it
// takes samples 1, 3, 5 and so on.
bool writeMono(const char* path, const Audio& audio, int channel) {
    std::vector<float> mono(static_cast<std::size_t>(audio.info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = audio.samples[i * static_cast<std::size_t>(audio.info.channels) + static_cast<std::size_t>(channel)];
    }
    return writeFloat(path, audio.info.samplerate, 1, mono);
}

// Comparing bits instead of values tells 0.0 from -0.0 and lets two NaNs with the same pattern
// count as equal.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

int compare(const char* expectedPath, const char* actualPath, sf_count_t skip) {
    Audio expected, actual;
    if (!readAll(expectedPath, expected) || !readAll(actualPath, actual)) return 2;
    // Keeps the erase below inside the buffer. A skip past the end leaves zero frames, which then
    // match only an empty ACTUAL.
    if (skip > expected.info.frames) skip = expected.info.frames;
    expected.samples.erase(expected.samples.begin(),
                           expected.samples.begin() + static_cast<std::ptrdiff_t>(skip * expected.info.channels));
    expected.info.frames -= skip;
    // Equal channels and frames also mean equal buffer lengths, so the loop below can index both
    // with one counter.
    if (expected.info.samplerate != actual.info.samplerate || expected.info.channels != actual.info.channels ||
        expected.info.frames != actual.info.frames) {
        std::printf("differs: %lld frames x %d channels at %d Hz expected, got %lld x %d at %d Hz\n",
                    static_cast<long long>(expected.info.frames), expected.info.channels, expected.info.samplerate,
                    static_cast<long long>(actual.info.frames), actual.info.channels, actual.info.samplerate);
        return 1;
    }
    std::size_t differing = 0, first = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < expected.samples.size(); ++i) {
        if (bitsOf(expected.samples[i]) == bitsOf(actual.samples[i])) continue;
        if (differing++ == 0) first = i;
        // A NaN on either side makes the gap NaN, which fails the test below: the sample is
        // counted as differing but leaves the largest difference alone.
        const double gap = std::fabs(static_cast<double>(expected.samples[i]) - actual.samples[i]);
        if (gap > largest) largest = gap;
    }
    const auto channels = static_cast<std::size_t>(expected.info.channels);
    if (differing == 0) {
        std::printf("same: %lld frames x %d channels\n", static_cast<long long>(expected.info.frames),
                    expected.info.channels);
        return 0;
    }
    // The sample index splits into frame and channel: index 7 in stereo is frame 3, channel 1.
    // Nine significant digits are enough to identify a float exactly.
    std::printf("differs: %zu samples, the first at frame %zu channel %zu (%.9g expected, %.9g got), "
                "largest difference %.9g\n",
                differing, first / channels, first % channels, static_cast<double>(expected.samples[first]),
                static_cast<double>(actual.samples[first]), largest);
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: daw_wav split STEREO LEFT RIGHT | frames FILE | pad IN OUT FRAMES | "
                         "compare EXPECTED ACTUAL [SKIP]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "split" && argc == 5) {
        Audio audio;
        if (!readAll(argv[2], audio)) return 2;
        if (audio.info.channels != 2) {
            std::fprintf(stderr, "daw_wav: %s has %d channels, not 2\n", argv[2], audio.info.channels);
            return 2;
        }
        return writeMono(argv[3], audio, 0) && writeMono(argv[4], audio, 1) ? 0 : 2;
    }
    if (command == "frames" && argc == 3) {
        Audio audio;
        if (!readAll(argv[2], audio)) return 2;
        std::printf("%lld\n", static_cast<long long>(audio.info.frames));
        return 0;
    }
    if (command == "pad" && argc == 5) {
        Audio audio;
        const long frames = std::strtol(argv[4], nullptr, 10);
        if (!readAll(argv[2], audio) || frames < 0) return 2;
        // Silence is inserted per channel to keep the interleaving: 10 frames of stereo add 20
        // zeros.
        audio.samples.insert(audio.samples.begin(), static_cast<std::size_t>(frames * audio.info.channels), 0.0f);
        return writeFloat(argv[3], audio.info.samplerate, audio.info.channels, audio.samples) ? 0 : 2;
    }
    if (command == "compare" && (argc == 4 || argc == 5)) {
        const long skip = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
        return skip < 0 ? usage() : compare(argv[2], argv[3], skip);
    }
    return usage();
}
