/*
 * Computes a fixed test signal of a strummed chord followed by a sine sweep, and writes it to a
 * sound file. The chord is summed voice by voice in double precision and scaled once its peak is
 * known; the sweep is computed directly at its final level. Writing goes through a pending file
 * that is committed only after the sound writer has finished.
 */
#include "demo_signal.h"

#include "pending_file.h"
#include "sound_file.h"

#include <algorithm>
#include <cmath>

namespace render {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kChordPeak = 0.8;

struct Voice {
    double frequency;  // Hz
    double start;      // s
    double pan;        // 0 left .. 1 right
};

// A minor with the root doubled, each voice struck a little later (a strum).
constexpr Voice kChord[] = {
    {110.00, 0.00, 0.50},  // A2
    {164.81, 0.03, 0.25},  // E3
    {220.00, 0.06, 0.75},  // A3
    {261.63, 0.09, 0.35},  // C4
    {329.63, 0.12, 0.65},  // E4
};

// A plucked tone: a few decaying harmonics under a short attack.
double pluck(double frequency, double t) {
    // The voice has not been struck yet; going on would make the decay terms grow above 1.
    if (t < 0.0) return 0.0;
    // A linear rise over 4 ms, so the tone starts without a click.
    const double attack = std::min(1.0, t / 0.004);
    double sum = 0.0;
    for (int h = 1; h <= 4; ++h) {
        // Higher harmonics die faster: the rate is 1.7 per second for h = 1 and 4.4 for h = 4.
        const double decay = std::exp(-t * (0.8 + 0.9 * h));
        sum += decay / h * std::sin(2.0 * kPi * frequency * h * t);
    }
    return attack * sum;
}

}  // namespace

std::vector<float> demoSignal() {
    const int chordFrames = static_cast<int>(kDemoChordSeconds * kDemoSampleRate);
    const int sweepFrames = static_cast<int>(kDemoSweepSeconds * kDemoSampleRate);
    std::vector<float> frames(2 * static_cast<std::size_t>(chordFrames + sweepFrames));

    std::vector<double> chord(frames.size());
    double peak = 0.0;
    for (int i = 0; i < chordFrames; ++i) {
        const double t = static_cast<double>(i) / kDemoSampleRate;
        double left = 0.0, right = 0.0;
        for (const Voice& v : kChord) {
            const double tone = pluck(v.frequency, t - v.start);
            // Linear panning: 0.25 sends 0.75 of the tone left and 0.25 right.
            left += (1.0 - v.pan) * tone;
            right += v.pan * tone;
        }
        // Fade out the last 50 ms so the chord ends without a click.
        const double fade = std::min(1.0, (kDemoChordSeconds - t) / 0.05);
        chord[2 * static_cast<std::size_t>(i)] = fade * left;
        chord[2 * static_cast<std::size_t>(i) + 1] = fade * right;
        // Measured before the fade, over both channels, so one gain keeps the stereo balance.
        peak = std::max({peak, std::fabs(left), std::fabs(right)});
    }
    const double gain = peak > 0.0 ? kChordPeak / peak : 0.0;
    for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(chordFrames); ++i) {
        frames[i] = static_cast<float>(gain * chord[i]);
    }

    // Exponential sweep: phase = 2 pi f0 T / ln(f1/f0) (e^(t ln(f1/f0) / T) - 1).
    const double f0 = 40.0, f1 = 16000.0, span = kDemoSweepSeconds;
    // The frequency at t is f0 e^(t rate / span), with rate = ln 400: 40 Hz at 0 s, 800 Hz at 1.25
    // s and 16 kHz at 2.5 s.
    const double rate = std::log(f1 / f0);
    for (int i = 0; i < sweepFrames; ++i) {
        const double t = static_cast<double>(i) / kDemoSampleRate;
        const double phase = 2.0 * kPi * f0 * span / rate * (std::exp(t * rate / span) - 1.0);
        // Ramps of 10 ms at both ends: at t = 0.005 s the factor is 0.5.
        const double edge = std::min({1.0, t / 0.01, (span - t) / 0.01});
        const auto value = static_cast<float>(0.5 * edge * std::sin(phase));
        const std::size_t at = 2 * static_cast<std::size_t>(chordFrames + i);
        frames[at] = value;
        frames[at + 1] = value;
    }
    return frames;
}

void writeDemoSignal(const std::string& path) {
    const int format = demoFormatFor(path, 2, kDemoSampleRate);
    const std::vector<float> frames = demoSignal();
    PendingFile file(path);
    SoundWriter writer(file.fd(), path, format, 2, kDemoSampleRate);
    // The writer counts frames, not samples: 441000 floats are 220500 stereo frames.
    writer.write(frames.data(), static_cast<sf_count_t>(frames.size() / 2));
    writer.finish();
    // Last of all, so an exception while writing or finishing never reaches the commit.
    file.commit();
}

}  // namespace render
