#include "options.h"

#include "render_error.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace render {
namespace {

int parseBlockSize(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < kMinBlockSize ||
        value > kMaxBlockSize) {
        throw usageError("--block needs a whole number from " + std::to_string(kMinBlockSize) +
                         " to " + std::to_string(kMaxBlockSize) + ", not " + quoted(text));
    }
    return static_cast<int>(value);
}

double parseSeconds(const char* option, const std::string& text, double most) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0 ||
        value > most) {
        throw usageError(std::string(option) + " needs seconds from 0 to " +
                         std::to_string(static_cast<int>(most)) + ", not " + quoted(text));
    }
    return value;
}

}  // namespace

const char* usageText() {
    return R"(Usage: crush-render [options] INPUT OUTPUT
       crush-render [--plugin FILE] [settings] --list
       crush-render [--plugin FILE] [settings] --save-state FILE
       crush-render --demo-signal FILE
       crush-render --stats FILE
       crush-render --samples FILE [--from SECONDS] [--length SECONDS]

Renders the audio file INPUT through a VST 2.4 plug-in (by default QUARN Crush)
into OUTPUT. Reads and writes WAV, AIFF, FLAC and the other formats of libsndfile.
A mono INPUT feeds both plug-in inputs and gives a mono OUTPUT (the left output);
more than two channels are refused. OUTPUT keeps the sample rate and sample
format of INPUT; its container follows OUTPUT's extension (.wav, .aif/.aiff,
.flac) when that names another one. OUTPUT is written only when all went well.

Settings, applied in this order:
  --load-state FILE    restore a state chunk written by --save-state
  --program NAME|N     select a factory program by name (case ignored) or number
  --set PARAM=VALUE    set a parameter by id, name (case ignored) or index; VALUE
                       is text as typed into a host: bits=4, mix=50 (repeatable,
                       applied in order)

Rendering:
  --plugin FILE        the plug-in to load (default: crush_plugin.so next to this
                       program, in ../lib/vst/ from it, or of the build it came from)
  --format NAME        output format: wav16 wav24 wav32 wav32f aiff16 aiff24
                       aiff32f flac16 flac24 (default: as described above)
  --block N            frames per processing call, 1 to 65536 (default 512)
  --tail SECONDS       silence appended to INPUT to let the filter ring out
                       (default 0)
  --save-state FILE    write the plug-in's state chunk once the settings are made
  -q, --quiet          no progress bar (shown only for long files on a terminal)

Information:
  --list               parameters (range, default, current value, unit) and
                       programs, after the settings
  --demo-signal FILE   write the demo signal: 5 s of a chord and a sine sweep,
                       44.1 kHz stereo float WAV
  --stats FILE         frames, peak, RMS and number of distinct sample values
  --samples FILE       sample values as text, one frame a line (time in ms first),
                       from --from SECONDS (default 0) for --length SECONDS
                       (default 0.01)
  -h, --help           this text
  --version            the version of crush-render

Exit status: 0 on success, 1 on an error, 2 for a malformed command line.
)";
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    std::string demoSignal, stats, samples;
    bool help = false, version = false, sawFrom = false, sawLength = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }

        // --name=value or --name value.
        std::string name = arg, inlineValue;
        bool hasInline = false;
        const std::size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
            hasInline = true;
        }
        auto value = [&]() -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= argc) throw usageError(name + " needs a value");
            return argv[++i];
        };
        auto flag = [&](bool& target) {
            if (hasInline) throw usageError(name + " takes no value");
            target = true;
        };

        if (name == "-h" || name == "--help") {
            flag(help);
        } else if (name == "--version") {
            flag(version);
        } else if (name == "-q" || name == "--quiet") {
            flag(options.quiet);
        } else if (name == "--list") {
            flag(options.list);
        } else if (name == "--plugin") {
            options.plugin = value();
        } else if (name == "--program") {
            options.program = value();
            if (options.program.empty()) throw usageError("--program needs a name or number");
        } else if (name == "--set") {
            const std::string setting = value();
            const std::size_t at = setting.find('=');
            if (at == std::string::npos || at == 0) {
                throw usageError("--set needs PARAM=VALUE, not " + quoted(setting));
            }
            options.sets.push_back(setting);
        } else if (name == "--load-state") {
            options.loadState = value();
        } else if (name == "--save-state") {
            options.saveState = value();
        } else if (name == "--format") {
            options.format = value();
        } else if (name == "--block") {
            options.blockSize = parseBlockSize(value());
        } else if (name == "--tail") {
            options.tailSeconds = parseSeconds("--tail", value(), kMaxTailSeconds);
        } else if (name == "--demo-signal") {
            demoSignal = value();
        } else if (name == "--stats") {
            stats = value();
        } else if (name == "--samples") {
            samples = value();
        } else if (name == "--from") {
            options.fromSeconds = parseSeconds("--from", value(), 1e9);
            sawFrom = true;
        } else if (name == "--length") {
            options.lengthSeconds = parseSeconds("--length", value(), kMaxTailSeconds);
            sawLength = true;
        } else {
            throw usageError("unknown option " + quoted(name) + " (see --help)");
        }
    }

    if (help) {
        options.mode = Mode::Help;
        return options;
    }
    if (version) {
        options.mode = Mode::Version;
        return options;
    }

    const int tools = !demoSignal.empty() + !stats.empty() + !samples.empty();
    const bool settings = !options.loadState.empty() || !options.program.empty() ||
                          !options.sets.empty() || !options.saveState.empty() || options.list;
    const bool renderOnly = !options.format.empty() || options.tailSeconds > 0.0;
    if (tools > 1 || (tools == 1 && (settings || renderOnly))) {
        throw usageError("--demo-signal, --stats and --samples each work alone (see --help)");
    }
    if ((sawFrom || sawLength) && samples.empty()) {
        throw usageError("--from and --length belong to --samples");
    }
    if (tools == 1) {
        if (!positional.empty()) throw usageError("unexpected argument " + quoted(positional[0]));
        if (!demoSignal.empty()) {
            options.mode = Mode::DemoSignal;
            options.infoFile = demoSignal;
        } else if (!stats.empty()) {
            options.mode = Mode::Stats;
            options.infoFile = stats;
        } else {
            options.mode = Mode::Samples;
            options.infoFile = samples;
        }
        return options;
    }

    if (positional.empty() && (options.list || !options.saveState.empty())) {
        if (renderOnly) throw usageError("--format and --tail need INPUT and OUTPUT");
        options.mode = Mode::Settings;
        return options;
    }
    if (options.list) throw usageError("--list takes no INPUT or OUTPUT");
    if (positional.size() != 2) {
        throw usageError(positional.size() < 2 ? "INPUT and OUTPUT are needed (see --help)"
                                               : "too many arguments (see --help)");
    }
    options.mode = Mode::Render;
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

}  // namespace render
