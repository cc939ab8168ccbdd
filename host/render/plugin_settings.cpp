// The plug-in's settings from the command line: presets and states loaded,
// --set and --program applied, states and presets saved, and --list.
#include "plugin_settings.h"

#include "list_output.h"
#include "plugin_lookup.h"
#include "preset_file.h"
#include "render_error.h"
#include "target_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace render {

namespace {

// 16 MiB, or 16777216 bytes. readFile applies it to presets as well as states; a file of exactly
// this size still passes.
constexpr std::size_t kMostStateBytes = std::size_t{16} << 20;

// Reads the whole file in 64 KiB pieces. `what` is the word for the file in messages, "state" or
// "preset". An empty file gives an empty vector, and the caller decides what that means.
std::vector<std::uint8_t> readFile(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw RenderError(std::string("cannot read ") + what + " " + quoted(path) + ": " +
                          std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    // The last read usually comes up short and sets the fail bit, so gcount() keeps the tail. A
    // file of 70000 bytes gives 65536, then 4464 from a failed read, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        // Checked inside the loop, so an endless or huge source stops at most one buffer past the
        // limit instead of filling memory.
        if (bytes.size() > kMostStateBytes) {
            throw RenderError(std::string(what) + " " + quoted(path) + " is too large");
        }
    }
    // End of file also ends the loop with a failed stream; only bad() tells a real read error from
    // it.
    if (in.bad()) throw RenderError(std::string("cannot read ") + what + " " + quoted(path));
    return bytes;
}

// Refuses an empty state here. An empty preset needs no such check, since decodePreset fails on
// its missing header.
std::vector<std::uint8_t> readStateFile(const std::string& path) {
    std::vector<std::uint8_t> bytes = readFile(path, "state");
    if (bytes.empty()) throw RenderError("state " + quoted(path) + " is empty");
    return bytes;
}

// Decodes the file completely before touching the plug-in, then restores it by chunk or by
// parameter values. The two ways differ in who checks the content: the plug-in judges a chunk,
// while `apply` checks values itself.
void loadPreset(PluginControl& plugin, const std::string& path) {
    const PresetFile preset = decodePreset(readFile(path, "preset"), path);
    // Must come before any selection or change: parameter indexes and chunks mean nothing to a
    // plug-in with another id.
    if (preset.pluginId != plugin.uniqueId()) {
        throw RenderError("preset " + quoted(path) + " is for the plug-in " +
                          idText(preset.pluginId) + ", not " + idText(plugin.uniqueId()));
    }
    // A program file named like one of the plug-in's programs is loaded into
    // that program, so that the program marked current is the one it names.
    if (!preset.bank) {
        // front() is there because decodePreset gives a program file exactly one program. With no
        // match (-1) the preset goes into whichever program is current.
        const int named = plugin.programNamed(preset.programs.front().name);
        if (named >= 0 && named != plugin.currentProgram()) plugin.selectProgram(named);
    }
    if (preset.hasChunk) {
        // The second argument is true for a single program and false for a bank. A result of 0
        // counts as refusal, and a plug-in without chunks is not asked at all.
        if (!plugin.hasChunks() || plugin.host().setChunk(preset.chunk, !preset.bank) == 0) {
            throw RenderError("the plug-in refuses the state in " + quoted(path));
        }
        // A chunk bank brings no separate program names, so nothing is noted for it.
        if (!preset.bank) {
            plugin.renameProgram(preset.programs.front().name);
            plugin.noteLoadedProgram(preset.programs.front().name, path);
        }
        return;
    }
    // Writes one program's values into the plug-in's current program, so the caller selects the
    // target first. The count must match exactly, because values are assigned by index.
    auto apply = [&](const PresetProgram& program) {
        if (static_cast<int>(program.values.size()) != plugin.numParameters()) {
            throw RenderError("preset " + quoted(path) + " holds " +
                              std::to_string(program.values.size()) + " parameters; the plug-in has " +
                              std::to_string(plugin.numParameters()));
        }
        // A full pass over the values before the first setParameter, so one bad value leaves this
        // program as it was. The negated test also refuses NaN, which fails both comparisons.
        for (std::size_t i = 0; i < program.values.size(); ++i) {
            const float v = program.values[i];
            if (!(v >= 0.0f && v <= 1.0f)) {
                throw RenderError("preset " + quoted(path) + " holds a value out of 0 to 1");
            }
        }
        for (std::size_t i = 0; i < program.values.size(); ++i) {
            plugin.host().setParameter(static_cast<int>(i), program.values[i]);
        }
        plugin.renameProgram(program.name);
    };
    if (!preset.bank) {
        apply(preset.programs.front());
        plugin.noteLoadedProgram(preset.programs.front().name, path);
        return;
    }
    // Surplus programs on either side are left alone: a bank of 128 for a plug-in with 16 fills
    // 16, and a bank of 8 fills the first 8.
    const int count = std::min<int>(static_cast<int>(preset.programs.size()), plugin.numPrograms());
    for (int p = 0; p < count; ++p) {
        plugin.selectProgram(p);
        apply(preset.programs[static_cast<std::size_t>(p)]);
    }
    // An index outside the programs just loaded falls back to 0; with 16 loaded, a stored 20
    // selects program 0.
    const int current = preset.currentProgram >= 0 && preset.currentProgram < count
                            ? preset.currentProgram
                            : 0;
    if (count > 0) {
        // A plug-in whose programs are fixed forgets the values on selection:
        // the current program's values are applied once more.
        plugin.selectProgram(current);
        apply(preset.programs[static_cast<std::size_t>(current)]);
        plugin.noteLoadedProgram(preset.programs[static_cast<std::size_t>(current)].name, path, true);
    } else if (!preset.programs.empty()) {
        // Reached when the plug-in reports no programs: nothing can be selected, so the bank's
        // first program supplies the values.
        apply(preset.programs.front());
    }
}

// The name a saved preset gives its current program: --preset-name, else the
// program (or the loaded preset) the settings came from; when --set changed
// a value of it, a name that says so instead of claiming that program.
std::string presetName(PluginControl& plugin, const Options& options, bool edited) {
    if (options.presetNameGiven) return options.presetName;
    // The source path, not the name, tells whether a preset was loaded, since a preset's program
    // may have an empty name.
    std::string name =
        plugin.loadedFrom().empty() ? plugin.host().programName().text : plugin.loadedProgram();
    const std::string mark = " (edited)";
    // Keeps the mark from piling up: "Lead (edited)" edited again stays "Lead (edited)". The
    // length test must come first, or the subtraction would wrap.
    const bool marked = name.size() >= mark.size() &&
                        name.compare(name.size() - mark.size(), mark.size(), mark) == 0;
    if (edited && !marked) name += mark;
    return name;
}

// Builds the complete file in memory. The last four characters of the path choose program or bank,
// in all lower or all upper case; anything else is a usage error.
std::vector<std::uint8_t> presetBytes(PluginControl& plugin, const std::string& path,
                                      const std::string& name) {
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    const bool bank = ext == ".fxb" || ext == ".FXB";
    if (!bank && ext != ".fxp" && ext != ".FXP") {
        throw usageError("--save-preset writes FILE.fxp (a program) or FILE.fxb (a bank), not " +
                         quoted(path));
    }
    PresetFile preset;
    preset.bank = bank;
    preset.hasChunk = plugin.hasChunks();
    preset.pluginId = plugin.uniqueId();
    preset.pluginVersion = plugin.version();
    preset.numParams = plugin.numParameters();
    preset.numPrograms = plugin.numPrograms();
    preset.currentProgram = plugin.currentProgram();
    // Describes the program selected at the moment of the call, so the bank loop must select
    // before calling. `name` goes to the program that was current on entry; the others keep their
    // own names.
    auto current = [&] {
        PresetProgram program;
        program.name = plugin.currentProgram() == preset.currentProgram
                           ? name
                           : plugin.host().programName().text;
        // With a chunk the values stay empty, because the chunk already carries them.
        if (!preset.hasChunk) {
            for (int i = 0; i < plugin.numParameters(); ++i)
                program.values.push_back(plugin.host().getParameter(i));
        }
        return program;
    };
    if (preset.hasChunk) {
        // True asks for the current program alone, false for the whole bank, mirroring the flag
        // loadPreset passes to setChunk.
        preset.chunk = plugin.host().getChunk(!bank);
        if (preset.chunk.empty()) throw RenderError("the plug-in gave no state chunk");
        preset.programs.push_back(current());
    } else if (!bank) {
        preset.programs.push_back(current());
    } else {
        // Remembered because the loop leaves the last program selected; the selection is put back
        // after it.
        const int selected = preset.currentProgram;
        for (int p = 0; p < plugin.numPrograms(); ++p) {
            plugin.selectProgram(p);
            preset.programs.push_back(current());
        }
        if (plugin.numPrograms() > 0) plugin.selectProgram(selected);
    }
    return encodePreset(preset);
}

}  // namespace

// Values in index order, so two snapshots of the same plug-in can be compared element by element,
// as applySettings does.
std::vector<float> parameterValues(PluginControl& plugin) {
    std::vector<float> values;
    for (int i = 0; i < plugin.numParameters(); ++i) values.push_back(plugin.host().getParameter(i));
    return values;
}

// Returns whether the --set options changed a value of the program or preset.
bool applySettings(PluginControl& plugin, const Options& options) {
    // The order is the precedence: state, preset, program, then single values. Each later step
    // works on what the earlier ones left.
    if (!options.loadState.empty()) {
        plugin.loadState(readStateFile(options.loadState), options.loadState);
    }
    if (!options.loadPreset.empty()) loadPreset(plugin, options.loadPreset);
    if (!options.program.empty()) {
        plugin.selectProgram(plugin.findProgram(options.program));
        plugin.noteLoadedProgram("", "");  // the program replaces what a preset brought
    }
    // Taken after the program is chosen, so that only --set can make the settings count as edited.
    // Setting a parameter to the value it already has does not.
    const std::vector<float> before = parameterValues(plugin);
    for (const Setting& setting : options.sets) {
        // Splits at the first '=', so the value may itself contain one: "a=b=c" sets "a" to "b=c".
        // Settings run in order, and the last one for a parameter wins.
        const std::size_t at = setting.text.find('=');
        const int index = plugin.findParameter(setting.text.substr(0, at));
        if (setting.normalized) {
            plugin.setNormalized(index, setting.text.substr(at + 1));
        } else {
            plugin.setFromText(index, setting.text.substr(at + 1));
        }
    }
    return parameterValues(plugin) != before;
}

// Writes the state and preset files of the settings, each complete or not at all.
SavedSettings saveSettings(PluginControl& plugin, const Options& options, bool edited) {
    SavedSettings saved;
    // The state is taken before presetBytes, which may step through all programs to collect a
    // bank.
    if (!options.saveState.empty()) saved.state = plugin.saveState();
    if (!options.savePreset.empty()) {
        saved.preset = presetBytes(plugin, options.savePreset, presetName(plugin, options, edited));
    }
    return saved;
}

// Looks only at the options, so runSettings can call it before loading the plug-in and refuse a
// bad target early.
void checkSaveTargets(const Options& options) {
    if (!options.saveState.empty()) {
        checkReplaceable(options.saveState, "state file", FileKind::State, options.force);
    }
    if (!options.savePreset.empty()) {
        checkReplaceable(options.savePreset, "preset file", FileKind::State, options.force);
        // Equal text settles it at once; sameFile covers two different spellings of one path.
        if (options.savePreset == options.saveState || sameFile(options.savePreset, options.saveState)) {
            throw RenderError("--save-state and --save-preset name the same file");
        }
    }
}

// Only writes the pending files; commit() is left to the caller. `saved` must come from
// saveSettings with the same options, because the options decide here which of its parts are
// written.
void commitSaved(const Options& options, const SavedSettings& saved,
                 std::vector<std::unique_ptr<PendingFile>>& files) {
    if (!options.saveState.empty()) {
        files.push_back(std::make_unique<PendingFile>(options.saveState));
        writeState(*files.back(), saved.state);
    }
    if (!options.savePreset.empty()) {
        files.push_back(std::make_unique<PendingFile>(options.savePreset));
        writeState(*files.back(), saved.preset);
    }
}

void runSettings(const Options& options) {
    checkSaveTargets(options);
    PluginControl plugin(pluginPath(options));
    // Both snapshots must precede applySettings, or the list would show changed values as the
    // defaults.
    const std::vector<std::string> defaults = displayTexts(plugin);
    const std::vector<float> defaultValues = parameterValues(plugin);
    const bool edited = applySettings(plugin, options);
    const SavedSettings saved = saveSettings(plugin, options, edited);
    if (options.list) {
        if (options.json) {
            printJsonList(plugin, defaults, defaultValues);
        } else {
            printList(plugin, defaults);
        }
    }
    // Commits start only after every file has been written, so a failure while writing the preset
    // leaves the state file uncommitted too.
    std::vector<std::unique_ptr<PendingFile>> files;
    commitSaved(options, saved, files);
    for (auto& file : files) file->commit();
}

}  // namespace render
