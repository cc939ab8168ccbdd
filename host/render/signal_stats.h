// Statistics of an audio file for the demo table and the tests.
#pragma once

#include <cstdint>
#include <string>

namespace render {

struct SignalStats {
    std::int64_t frames = 0;
    int channels = 0;
    int sampleRate = 0;
    std::string format;
    double peak = 0.0;           // largest magnitude, any channel
    std::int64_t peakFrame = 0;  // where it first occurs
    double rms = 0.0;            // over all samples of all channels
    std::int64_t distinct = 0;   // different sample values (0 and -0 count as one)
};

// Reads the whole file; throws RenderError.
SignalStats measureFile(const std::string& path);

// Prints the statistics as "key: value" lines on stdout.
void printStats(const SignalStats& stats);

// Prints the frames from `fromSeconds` for `lengthSeconds` as text, one frame
// per line: time in ms, then one value per channel. Throws RenderError.
void printSamples(const std::string& path, double fromSeconds, double lengthSeconds);

}  // namespace render
