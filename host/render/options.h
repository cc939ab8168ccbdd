// The command line of crush-render.
#pragma once

#include <string>
#include <vector>

namespace render {

enum class Mode {
    Render,      // INPUT OUTPUT
    Batch,       // INPUT... --output-dir DIR
    Settings,    // --list and/or --save-state without files to render
    DemoSignal,  // --demo-signal FILE
    Stats,       // --stats FILE
    Samples,     // --samples FILE
    Help,
    Version,
};

// One --set (display text) or --set-normalized (0 to 1) setting.
struct Setting {
    std::string text;  // "PARAM=VALUE"
    bool normalized = false;
};

struct Options {
    Mode mode = Mode::Render;

    std::string plugin;  // empty: the default plug-in
    std::string loadState;
    std::string program;            // empty: none
    std::string loadPreset;
    std::vector<Setting> sets;  // in command-line order
    std::string saveState;
    std::string savePreset;
    std::string presetName;  // --preset-name: the name --save-preset stores
    bool presetNameGiven = false;
    bool list = false;
    bool json = false;  // --list as JSON
    bool force = false;  // replace existing files of any kind
    bool dither = false;

    std::string format;  // empty: keep the input's
    int blockSize = 512;
    double tailSeconds = 0.0;
    bool quiet = false;

    std::string input;   // "-": standard input
    std::string output;  // "-": standard output
    std::vector<std::string> inputs;  // Batch
    std::string outputDir;
    std::string suffix;
    int jobs = 0;  // 0: one per core
    std::string infoFile;  // --demo-signal, --stats, --samples
    double fromSeconds = 0.0;
    double lengthSeconds = 0.01;
};

constexpr int kMinBlockSize = 1;
constexpr int kMaxBlockSize = 65536;
constexpr double kMaxTailSeconds = 3600.0;
constexpr int kMaxJobs = 256;

// Throws a usage RenderError for anything malformed.
Options parseOptions(int argc, char** argv);

const char* usageText();

}  // namespace render
