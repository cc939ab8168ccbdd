/*
 * Measures an audio file, or lists part of it, and prints the result as text on standard output.
 * measureFile decodes in chunks through SoundReader and gathers peak, RMS and distinct values in
 * one pass, so the audio is never held whole; printStats then formats the struct it returns.
 * printSamples works on its own and prints the frames of a time range. Both loops index
 * interleaved samples by frame and channel, and let the reader's exceptions pass to the caller.
 */
#include "signal_stats.h"

#include "render_error.h"
#include "sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace render {
namespace {

constexpr sf_count_t kChunkFrames = 4096;

// Sample values as bit patterns, kept sorted and unique from time to time so
// the memory follows the number of distinct values rather than the length.
class DistinctValues {
public:
    void add(float value) {
        if (value == 0.0f) value = 0.0f;  // -0 counts as 0
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        values.push_back(bits);
        if (values.size() >= compactAt) compact();
    }
    // Compacts first, because values added since the last time may still hold duplicates.
    std::int64_t count() {
        compact();
        return static_cast<std::int64_t>(values.size());
    }

private:
    void compact() {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        // Twice what survived plus 2^20, so sorting stays rare even when nearly all values differ:
        // 3,000,000 kept values set the next limit to 7,048,576.
        compactAt = 2 * values.size() + (std::size_t{1} << 20);
    }

    std::vector<std::uint32_t> values;
    std::size_t compactAt = std::size_t{1} << 20;
};

std::string decibels(double level) {
    // Silence has no finite logarithm. A level of 0.5 prints as -6.02 dBFS.
    if (level <= 0.0) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dBFS", 20.0 * std::log10(level));
    return text;
}

}  // namespace

SignalStats measureFile(const std::string& path) {
    SoundReader reader(path);
    SignalStats stats;
    stats.channels = reader.channels();
    stats.sampleRate = reader.info().samplerate;
    stats.format = describeFormat(reader.info().format);

    std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames) *
                             static_cast<std::size_t>(stats.channels));
    DistinctValues distinct;
    double sumSquares = 0.0;
    for (;;) {
        const sf_count_t got = reader.read(chunk.data(), kChunkFrames);
        if (got == 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            for (int c = 0; c < stats.channels; ++c) {
                const float v = chunk[static_cast<std::size_t>(f * stats.channels + c)];
                const double magnitude = std::fabs(static_cast<double>(v));
                // Strictly greater, so a later sample of equal size does not move peakFrame.
                // stats.frames still counts only the earlier chunks here, which makes the sum a
                // position in the file.
                if (magnitude > stats.peak) {
                    stats.peak = magnitude;
                    stats.peakFrame = stats.frames + f;
                }
                sumSquares += static_cast<double>(v) * v;
                distinct.add(v);
            }
        }
        stats.frames += got;
    }
    const double samples = static_cast<double>(stats.frames) * stats.channels;
    // A file without frames gets 0 instead of 0 divided by 0.
    stats.rms = samples > 0.0 ? std::sqrt(sumSquares / samples) : 0.0;
    stats.distinct = distinct.count();
    return stats;
}

void printStats(const SignalStats& s) {
    std::printf("format: %s\n", s.format.c_str());
    std::printf("channels: %d\n", s.channels);
    std::printf("samplerate: %d\n", s.sampleRate);
    std::printf("frames: %lld\n", static_cast<long long>(s.frames));
    std::printf("duration: %.3f s\n", static_cast<double>(s.frames) / s.sampleRate);
    std::printf("peak: %.6f (%s) at %.4f s\n", s.peak, decibels(s.peak).c_str(),
                static_cast<double>(s.peakFrame) / s.sampleRate);
    std::printf("rms: %.6f (%s)\n", s.rms, decibels(s.rms).c_str());
    std::printf("distinct: %lld\n", static_cast<long long>(s.distinct));
}

void printSamples(const std::string& path, double fromSeconds, double lengthSeconds) {
    SoundReader reader(path);
    const int channels = reader.channels();
    const double rate = reader.info().samplerate;
    // At 48000 Hz, a start of 1 s and a length of 0.01 s give first 48000 and count 480.
    const auto first = static_cast<sf_count_t>(std::llround(fromSeconds * rate));
    const auto count = static_cast<sf_count_t>(std::llround(lengthSeconds * rate));

    std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames) *
                             static_cast<std::size_t>(channels));
    sf_count_t frame = 0;
    std::printf("# time_ms");
    for (int c = 1; c <= channels; ++c) std::printf(" ch%d", c);
    std::printf("\n");
    // Frames before the range are decoded and skipped, as the reader is used forwards only. A
    // range past the end of the file prints what there is.
    while (frame < first + count) {
        const sf_count_t got = reader.read(chunk.data(), kChunkFrames);
        if (got == 0) break;
        for (sf_count_t f = 0; f < got; ++f, ++frame) {
            if (frame < first || frame >= first + count) continue;
            std::printf("%.4f", 1000.0 * static_cast<double>(frame) / rate);
            for (int c = 0; c < channels; ++c) {
                // Nine significant digits are enough to read back the exact float.
                std::printf(" %.9g",
                            static_cast<double>(chunk[static_cast<std::size_t>(f * channels + c)]));
            }
            std::printf("\n");
        }
    }
}

}  // namespace render
