// The built-in demo signal: 44.1 kHz stereo, 5 s. From 0 to 2.5 s a plucked
// A minor chord peaking at 0.8, its voices spread across the stereo field;
// from 2.5 s to 5 s an exponential sine sweep from 40 Hz to 16 kHz at half
// scale, the same in both channels.
#pragma once

#include <string>
#include <vector>

namespace render {

constexpr int kDemoSampleRate = 44100;
constexpr double kDemoChordSeconds = 2.5;
constexpr double kDemoSweepSeconds = 2.5;

// Interleaved stereo frames.
std::vector<float> demoSignal();

// Writes the signal in the container of the extension of `path`, as float
// where it holds float; throws RenderError.
void writeDemoSignal(const std::string& path);

}  // namespace render
