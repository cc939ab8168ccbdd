/*
 * Turns the command line into one Options value with a single mode, or throws a usage error. A
 * first pass over the arguments records each option and checks its own value; only then are
 * combinations checked, so options may come in any order. The order of those later checks decides
 * the mode: help and version, then the tools that work alone, then settings without files, a
 * batch, and last a single render.
 */
#include "options.h"

#include "render_error.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace render {
namespace {

// Accepts the text only when all of it is a number within the range, both ends included: "12x"
// stops at the x and is refused.
int parseWhole(const std::string& option, const std::string& text, int least, int most) {
    // strtol sets errno on overflow but does not reset it, so an older error would spoil a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test, since strtol gives 0 and stops at the terminator, just as
    // for a complete number. The range is compared as long, before the value is narrowed to int.
    if (text.empty() || *end != '\0' || errno != 0 || value < least || value > most) {
        throw usageError(option + " needs a whole number from " + std::to_string(least) + " to " +
                         std::to_string(most) + ", not " + quoted(text));
    }
    return static_cast<int>(value);
}

int parseBlockSize(const std::string& text) {
    return parseWhole("--block", text, kMinBlockSize, kMaxBlockSize);
}

// Works as parseWhole() does, for fractions. The limit is printed as an int in the message, so it
// must fit one.
double parseSeconds(const char* option, const std::string& text, double most) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". A NaN is neither below 0 nor above the limit, so only the
    // isfinite test stops it.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0 ||
        value > most) {
        throw usageError(std::string(option) + " needs seconds from 0 to " +
                         std::to_string(static_cast<int>(most)) + ", not " + quoted(text));
    }
    return value;
}

}  // namespace

// Printed exactly as it stands. The limits and defaults in it are plain text, so a change to a
// constant such as kMaxBlockSize or kMaxJobs has to be repeated here.
const char* usageText() {
    return R"(Usage: crush-render [options] INPUT OUTPUT
       crush-render [options] --output-dir DIR [--suffix TEXT] [-j N] INPUT...
       crush-render [--plugin FILE] [settings] --list [--json]
       crush-render [--plugin FILE] [settings] --save-state FILE
       crush-render [--plugin FILE] [settings] --save-preset FILE.fxp|FILE.fxb
       crush-render --demo-signal FILE
       crush-render --stats FILE
       crush-render --samples FILE [--from SECONDS] [--length SECONDS]

Renders the audio file INPUT through a VST 2.4 plug-in (by default QUARN Crush)
into OUTPUT. Reads and writes WAV, AIFF, FLAC, Ogg, CAF, W64, RF64, AU and the
other formats of libsndfile. A mono INPUT feeds both plug-in inputs and gives a
mono OUTPUT (the left output); more than two channels are refused. OUTPUT keeps
the sample rate, the sample format and the tags of INPUT; its container is the
one its extension names (.wav, .aif/.aiff, .flac, .ogg/.oga/.opus, .caf, .w64,
.rf64, .au/.snd), and an unknown extension needs --format. Samples beyond full
scale of an integer format are clipped and counted on standard error.

INPUT "-" reads standard input (a stream libsndfile reads: WAV, AU, Ogg...);
OUTPUT "-" writes standard output with --format; a pipe takes only AU and Ogg
(au16 au24 au32 au32f, vorbis, opus), a redirect to a file any format.

Files: OUTPUT is written only when all went well, through a temporary file in
its folder; an existing OUTPUT is replaced only when it is an audio file, a
state or preset file only when it holds a state or preset; empty files and,
with --force, any file are replaced too. A symbolic link stays a link (its target is written) and a replaced
file keeps its permissions.

Settings, applied in this order:
  --load-state FILE    restore a state chunk written by --save-state
  --load-preset FILE   restore a VST 2 program (.fxp) or bank (.fxb) file of
                       the same plug-in
  --program NAME|N     select a factory program by name (case ignored) or number
  --set PARAM=VALUE    set a parameter by id, name (case ignored) or index; VALUE
                       is a number within the range --list shows, with the
                       parameter's own unit or none: bits=4, tone=35 %, or a
                       text the plug-in takes (repeatable, applied in order)
  --set-normalized PARAM=V
                       set a parameter to V from 0 to 1, the host's own scale

Batches:
  --output-dir DIR     render every INPUT into DIR under its own name (with
                       --format, the extension of that format); one plug-in
                       instance per file. A line sums up; exit status 1 when
                       any file failed, the others are written all the same
  --suffix TEXT        added to each name before its extension ("-crushed")
  -j, --jobs N         files rendered at once, 1 to 256 (default: one per core)

Rendering:
  --plugin FILE|NAME   the plug-in to load. A NAME without "/" is looked up in
                       the current folder, then in $VST_PATH and $LXVST_PATH
                       (folders separated by ":"), else in ~/.vst,
                       /usr/local/lib/vst and /usr/lib/vst; ".so" may be left
                       out. Default: crush_plugin.so next to this program, in
                       ../lib/vst/ from it, then in those folders
  --format NAME        output format: wav16 wav24 wav32 wav32f, the same for
                       aiff, caf, w64, rf64 and au, flac16 flac24, vorbis, opus
                       (default: as described above); it must agree with
                       OUTPUT's extension where that names a container
  --dither             TPDF dither before rounding to an integer format (off:
                       the plug-in's own steps come out as they are)
  --block N            frames per processing call, 1 to 65536 (default 512)
  --tail SECONDS       silence appended to INPUT to let the filter ring out
                       (default 0)
  --save-state FILE    write the plug-in's state chunk once the settings are made
  --save-preset FILE   write them as a VST 2 program (.fxp) or bank (.fxb) file,
                       named after the program or preset they came from, and
                       marked (edited) once --set changed a value of it
  --preset-name NAME   the program name --save-preset stores instead
  --force              replace an existing OUTPUT or state file of any kind
  -q, --quiet          no progress bar (shown only for long files on a terminal)

Information:
  --list               parameters (range, default, current value, unit) and
                       programs, after the settings; with --json as JSON
  --demo-signal FILE   write the demo signal: 5 s of a chord and a sine sweep,
                       44.1 kHz stereo, float where the container holds it
  --stats FILE         frames, peak, RMS and number of distinct sample values
  --samples FILE       sample values as text, one frame a line (time in ms first),
                       from --from SECONDS (default 0) for --length SECONDS
                       (default 0.01)
  -h, --help           this text
  --version            the version of crush-render

Exit status: 0 on success, 1 on an error, 2 for a malformed command line.
)";
}

// Errors in a single option are thrown while reading, so a misspelt option fails even next to
// --help. Errors of combination are looked for only after help and version have returned.
Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    // The tools' file names wait here until it is clear that just one tool was asked for; then
    // that name becomes infoFile.
    std::string demoSignal, stats, samples;
    bool help = false, version = false, sawFrom = false, sawLength = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            // Everything after "--" is a file name, so "-- -in.wav out.wav" can name a file that
            // starts with a dash.
            for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {  // "-" too: standard input or output
            positional.push_back(arg);
            continue;
        }

        // --name=value or --name value.
        std::string name = arg, inlineValue;
        bool hasInline = false;
        const std::size_t equals = arg.find('=');
        // Only long options take an inline value, and the first "=" splits: "--set=bits=4" gives
        // the name --set and the value bits=4. "-j=4" stays whole and is refused as unknown.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
            hasInline = true;
        }
        // Takes the inline value, or else moves i on to the next argument, so it may be called
        // only once per option. The next argument is taken even when it starts with a dash.
        auto value = [&]() -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= argc) throw usageError(name + " needs a value");
            return argv[++i];
        };
        // Refuses "--force=no", which would otherwise switch the option on.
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
            // The checks below read an empty program as not given, so an empty value has to be
            // refused here.
            if (options.program.empty()) throw usageError("--program needs a name or number");
        } else if (name == "--set" || name == "--set-normalized") {
            const std::string setting = value();
            const std::size_t at = setting.find('=');
            // Only the form is checked: there must be an "=" with something before it. "bits="
            // passes, and the text is stored whole for later.
            if (at == std::string::npos || at == 0) {
                throw usageError(name + " needs PARAM=VALUE, not " + quoted(setting));
            }
            // Both options share one list, so their settings keep the order of the command line.
            // The second field tells the normalized ones apart.
            options.sets.push_back({setting, name == "--set-normalized"});
        } else if (name == "--load-state") {
            options.loadState = value();
        } else if (name == "--load-preset") {
            options.loadPreset = value();
        } else if (name == "--save-state") {
            options.saveState = value();
        } else if (name == "--save-preset") {
            options.savePreset = value();
        } else if (name == "--preset-name") {
            options.presetName = value();
            // Records that the option was used, so that even an empty name is refused without
            // --save-preset.
            options.presetNameGiven = true;
        } else if (name == "--json") {
            flag(options.json);
        } else if (name == "--output-dir") {
            options.outputDir = value();
            // An empty folder would look like no --output-dir at all and lead on to a single
            // render.
            if (options.outputDir.empty()) throw usageError("--output-dir needs a folder");
        } else if (name == "--suffix") {
            options.suffix = value();
            // A slash in the suffix would move the output into another folder.
            if (options.suffix.find('/') != std::string::npos) {
                throw usageError("--suffix " + quoted(options.suffix) + " holds a '/'");
            }
        } else if (name == "-j" || name == "--jobs") {
            options.jobs = parseWhole(name, value(), 1, kMaxJobs);
        } else if (name == "--force") {
            flag(options.force);
        } else if (name == "--dither") {
            flag(options.dither);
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
            // Recorded apart from the value, because 0 is both a valid start and the default.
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

    // Each test counts as 0 or 1: --stats together with --samples gives 2, which is refused below.
    const int tools = !demoSignal.empty() + !stats.empty() + !samples.empty();
    const bool saves = !options.saveState.empty() || !options.savePreset.empty();
    // Gathers the options that need a plug-in and its settings; the tools use neither. --plugin
    // itself is not counted.
    const bool settings = !options.loadState.empty() || !options.loadPreset.empty() ||
                          !options.program.empty() || !options.sets.empty() || saves ||
                          options.list;
    // Options that only shape a rendered file. "--tail 0" equals the default and does not count as
    // given.
    const bool renderOnly =
        !options.format.empty() || options.tailSeconds > 0.0 || options.dither;
    if (options.json && !options.list) throw usageError("--json belongs to --list");
    if (options.presetNameGiven && options.savePreset.empty()) {
        throw usageError("--preset-name belongs to --save-preset");
    }
    // --force is left out of this test on purpose of use: --demo-signal needs it to replace a file
    // of another kind.
    if (tools > 1 || (tools == 1 && (settings || renderOnly))) {
        throw usageError("--demo-signal, --stats and --samples each work alone (see --help)");
    }
    if ((sawFrom || sawLength) && samples.empty()) {
        throw usageError("--from and --length belong to --samples");
    }
    if (tools == 1) {
        // A tool's file is the value of its own option, so a loose argument has no meaning here.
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

    // Without files, listing or saving is the whole job. With INPUT and OUTPUT, the save options
    // stay part of a render, so "--save-state s in.wav out.wav" goes on to the end.
    if (positional.empty() && (options.list || saves)) {
        if (renderOnly) throw usageError("--format, --dither and --tail need INPUT and OUTPUT");
        options.mode = Mode::Settings;
        return options;
    }
    // Reached only with file arguments, because --list without them has returned above.
    if (options.list) throw usageError("--list takes no INPUT or OUTPUT");
    if (!options.outputDir.empty()) {
        // A batch has many inputs but these options name one file, so they are limited to a single
        // render.
        if (saves) throw usageError("--save-state and --save-preset work with one INPUT OUTPUT");
        if (positional.empty()) throw usageError("--output-dir needs one or more INPUT files");
        options.mode = Mode::Batch;
        // All loose arguments are inputs here, in the order given; the output names come from the
        // folder and the suffix.
        options.inputs = positional;
        return options;
    }
    if (!options.suffix.empty()) throw usageError("--suffix belongs to --output-dir");
    // A single render takes exactly two, input first. A lone "-" was counted as an argument above,
    // so it can fill either place.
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
