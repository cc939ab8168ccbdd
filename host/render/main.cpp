// crush-render: renders an audio file through a VST 2.4 plug-in.
#include "demo_signal.h"
#include "options.h"
#include "pending_file.h"
#include "plugin_control.h"
#include "preset_file.h"
#include "render_error.h"
#include "signal_stats.h"
#include "sound_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace render {
namespace {

constexpr const char* kPluginFile = "crush_plugin.so";

void printError(const std::string& message) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "crush-render: error: %s\n", line.c_str());
}

// A batch with failures: each was reported, the exit status remains.
struct BatchFailed {};
constexpr double kProgressFromSeconds = 30.0;  // shorter renders show no bar
constexpr std::size_t kMostStateBytes = std::size_t{16} << 20;

// --- Files -----------------------------------------------------------------------

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "";
    return folderOf(std::string(buffer, static_cast<std::size_t>(length)));
}

// The folders hosts search for plug-ins: $VST_PATH and $LXVST_PATH when
// either is set, else ~/.vst, /usr/local/lib/vst, /usr/lib/vst.
std::vector<std::string> pluginFolders() {
    std::vector<std::string> folders;
    for (const char* variable : {"VST_PATH", "LXVST_PATH"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr) continue;
        std::string list = value;
        std::size_t at = 0;
        while (at <= list.size()) {
            const std::size_t colon = std::min(list.find(':', at), list.size());
            if (colon > at) folders.push_back(list.substr(at, colon - at));
            at = colon + 1;
        }
        if (folders.empty()) folders.emplace_back();  // set but empty: search nowhere
    }
    if (!folders.empty()) {
        folders.erase(std::remove(folders.begin(), folders.end(), std::string()), folders.end());
        return folders;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') folders.push_back(std::string(home) + "/.vst");
    folders.emplace_back("/usr/local/lib/vst");
    folders.emplace_back("/usr/lib/vst");
    return folders;
}

std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The first of `names` in `folders` that is a file.
std::string findIn(const std::vector<std::string>& folders, const std::vector<std::string>& names) {
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            if (isRegularFile(path)) return resolvedPath(path);
        }
    }
    return "";
}

std::string joined(const std::vector<std::string>& folders) {
    std::string text;
    for (const std::string& f : folders) text += (text.empty() ? "" : ", ") + f;
    return text.empty() ? "no folder" : text;
}

// The plug-in of --plugin: a path as given, a bare name in the current
// folder and then where hosts look. Without --plugin: next to this program,
// the install layout (bin/ and lib/vst/), then where hosts look. The plug-in
// of a build is next to its crush-render, so no build path is compiled in.
std::string pluginPath(const Options& options) {
    const std::vector<std::string> folders = pluginFolders();
    if (!options.plugin.empty()) {
        // dlopen looks a bare file name up in the library path, not here.
        if (options.plugin.find('/') != std::string::npos) return options.plugin;
        std::vector<std::string> names{options.plugin};
        if (options.plugin.size() < 3 ||
            options.plugin.compare(options.plugin.size() - 3, 3, ".so") != 0) {
            names.push_back(options.plugin + ".so");
        }
        std::vector<std::string> where{"."};
        where.insert(where.end(), folders.begin(), folders.end());
        const std::string found = findIn(where, names);
        if (!found.empty()) return found;
        // Not found: let loading name the file in its message.
        return "./" + options.plugin;
    }
    std::vector<std::string> where;
    const std::string folder = executableFolder();
    if (!folder.empty()) {
        where.push_back(folder);
        where.push_back(folder + "/../lib/vst");
    }
    where.insert(where.end(), folders.begin(), folders.end());
    const std::string found = findIn(where, {kPluginFile});
    if (!found.empty()) return found;
    throw RenderError(std::string("no ") + kPluginFile + " found next to crush-render or in " +
                      joined(folders) + "; name one with --plugin FILE");
}

// Same file: the same inode, so also through symlinks, "./" and hard links.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void checkNewFile(const std::string& path, const char* what) {
    if (path == "-") throw RenderError(std::string(what) + " must be a file, not standard output");
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw RenderError(std::string(what) + " " + quoted(path) + " is a folder");
    }
}

// The first bytes of a file; empty when it cannot be read.
std::vector<std::uint8_t> fileHead(const std::string& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(bytes);
    in.read(buffer.data(), static_cast<std::streamsize>(bytes));
    return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + in.gcount());
}

bool holdsAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    sf_close(file);
    return true;
}

bool holdsState(const std::string& path) {
    const std::vector<std::uint8_t> head = fileHead(path, 4);
    return looksLikePreset(head) || (head.size() == 4 && std::memcmp(head.data(), "MPCP", 4) == 0);
}

enum class FileKind { Audio, State };

// An existing file is replaced only when it is of the kind written, or empty
// (nothing is lost), or with --force; devices, pipes and folders never are.
void checkReplaceable(const std::string& path, const char* what, FileKind kind, bool force) {
    checkNewFile(path, what);
    const std::string target = followLinks(path);
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) return;
    if (!S_ISREG(status.st_mode)) {
        throw RenderError(std::string(what) + " " + quoted(path) + " is no regular file");
    }
    if (force || status.st_size == 0) return;
    if (kind == FileKind::Audio && !holdsAudio(target)) {
        throw RenderError(std::string(what) + " " + quoted(path) +
                          " exists and is no audio file; --force replaces it");
    }
    if (kind == FileKind::State && !holdsState(target)) {
        throw RenderError(std::string(what) + " " + quoted(path) +
                          " exists and holds no state or preset; --force replaces it");
    }
}

// Writes a state chunk into its pending file, ready to be committed.
void writeState(PendingFile& file, const std::vector<std::uint8_t>& chunk) {
    std::size_t done = 0;
    while (done < chunk.size()) {
        const ssize_t n = ::write(file.fd(), chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw RenderError("cannot write " + quoted(file.target()) + ": " +
                              std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

// --- Settings --------------------------------------------------------------------

std::vector<std::uint8_t> readFile(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw RenderError(std::string("cannot read ") + what + " " + quoted(path) + ": " +
                          std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kMostStateBytes) {
            throw RenderError(std::string(what) + " " + quoted(path) + " is too large");
        }
    }
    if (in.bad()) throw RenderError(std::string("cannot read ") + what + " " + quoted(path));
    return bytes;
}

std::vector<std::uint8_t> readStateFile(const std::string& path) {
    std::vector<std::uint8_t> bytes = readFile(path, "state");
    if (bytes.empty()) throw RenderError("state " + quoted(path) + " is empty");
    return bytes;
}

void loadPreset(PluginControl& plugin, const std::string& path) {
    const PresetFile preset = decodePreset(readFile(path, "preset"), path);
    if (preset.pluginId != plugin.uniqueId()) {
        throw RenderError("preset " + quoted(path) + " is for the plug-in " +
                          idText(preset.pluginId) + ", not " + idText(plugin.uniqueId()));
    }
    // A program file named like one of the plug-in's programs is loaded into
    // that program, so that the program marked current is the one it names.
    if (!preset.bank) {
        const int named = plugin.programNamed(preset.programs.front().name);
        if (named >= 0 && named != plugin.currentProgram()) plugin.selectProgram(named);
    }
    if (preset.hasChunk) {
        if (!plugin.hasChunks() || plugin.host().setChunk(preset.chunk, !preset.bank) == 0) {
            throw RenderError("the plug-in refuses the state in " + quoted(path));
        }
        if (!preset.bank) {
            plugin.renameProgram(preset.programs.front().name);
            plugin.noteLoadedProgram(preset.programs.front().name, path);
        }
        return;
    }
    auto apply = [&](const PresetProgram& program) {
        if (static_cast<int>(program.values.size()) != plugin.numParameters()) {
            throw RenderError("preset " + quoted(path) + " holds " +
                              std::to_string(program.values.size()) + " parameters; the plug-in has " +
                              std::to_string(plugin.numParameters()));
        }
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
    const int count = std::min<int>(static_cast<int>(preset.programs.size()), plugin.numPrograms());
    for (int p = 0; p < count; ++p) {
        plugin.selectProgram(p);
        apply(preset.programs[static_cast<std::size_t>(p)]);
    }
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
        apply(preset.programs.front());
    }
}

// The name a saved preset gives its current program: --preset-name, else the
// program (or the loaded preset) the settings came from; when --set changed
// a value of it, a name that says so instead of claiming that program.
std::string presetName(PluginControl& plugin, const Options& options, bool edited) {
    if (options.presetNameGiven) return options.presetName;
    std::string name =
        plugin.loadedFrom().empty() ? plugin.host().programName().text : plugin.loadedProgram();
    const std::string mark = " (edited)";
    const bool marked = name.size() >= mark.size() &&
                        name.compare(name.size() - mark.size(), mark.size(), mark) == 0;
    if (edited && !marked) name += mark;
    return name;
}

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
    auto current = [&] {
        PresetProgram program;
        program.name = plugin.currentProgram() == preset.currentProgram
                           ? name
                           : plugin.host().programName().text;
        if (!preset.hasChunk) {
            for (int i = 0; i < plugin.numParameters(); ++i)
                program.values.push_back(plugin.host().getParameter(i));
        }
        return program;
    };
    if (preset.hasChunk) {
        preset.chunk = plugin.host().getChunk(!bank);
        if (preset.chunk.empty()) throw RenderError("the plug-in gave no state chunk");
        preset.programs.push_back(current());
    } else if (!bank) {
        preset.programs.push_back(current());
    } else {
        const int selected = preset.currentProgram;
        for (int p = 0; p < plugin.numPrograms(); ++p) {
            plugin.selectProgram(p);
            preset.programs.push_back(current());
        }
        if (plugin.numPrograms() > 0) plugin.selectProgram(selected);
    }
    return encodePreset(preset);
}

std::vector<float> parameterValues(PluginControl& plugin) {
    std::vector<float> values;
    for (int i = 0; i < plugin.numParameters(); ++i) values.push_back(plugin.host().getParameter(i));
    return values;
}

// Returns whether the --set options changed a value of the program or preset.
bool applySettings(PluginControl& plugin, const Options& options) {
    if (!options.loadState.empty()) {
        plugin.loadState(readStateFile(options.loadState), options.loadState);
    }
    if (!options.loadPreset.empty()) loadPreset(plugin, options.loadPreset);
    if (!options.program.empty()) {
        plugin.selectProgram(plugin.findProgram(options.program));
        plugin.noteLoadedProgram("", "");  // the program replaces what a preset brought
    }
    const std::vector<float> before = parameterValues(plugin);
    for (const Setting& setting : options.sets) {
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
struct SavedSettings {
    std::vector<std::uint8_t> state, preset;
};

SavedSettings saveSettings(PluginControl& plugin, const Options& options, bool edited) {
    SavedSettings saved;
    if (!options.saveState.empty()) saved.state = plugin.saveState();
    if (!options.savePreset.empty()) {
        saved.preset = presetBytes(plugin, options.savePreset, presetName(plugin, options, edited));
    }
    return saved;
}

struct Table {
    std::vector<std::vector<std::string>> rows;

    // Columns two spaces apart, so that names with single spaces stay one field.
    void print(const char* indent) const {
        std::vector<std::size_t> widths;
        for (const auto& row : rows) {
            if (widths.size() < row.size()) widths.resize(row.size(), 0);
            for (std::size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], row[c].size());
        }
        for (const auto& row : rows) {
            std::string line = indent;
            for (std::size_t c = 0; c < row.size(); ++c) {
                line += row[c];
                if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            std::printf("%s\n", line.c_str());
        }
    }
};

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

// The program --list marks: the current one, or after a program file the
// program it names; -1 when that names none of them.
int markedProgram(PluginControl& plugin) {
    if (plugin.loadedFrom().empty() || plugin.loadedBank()) return plugin.currentProgram();
    return plugin.programNamed(plugin.loadedProgram());
}

void printJsonList(PluginControl& plugin, const std::vector<std::string>& defaults,
                   const std::vector<float>& defaultValues) {
    host::LoadedPlugin& host = plugin.host();
    std::string out = "{\n";
    out += "  \"plugin\": {\"name\": " + jsonString(host.effectName().text) +
           ", \"vendor\": " + jsonString(host.vendorString().text) +
           ", \"version\": " + std::to_string(host.dispatch(vst::effGetVendorVersion)) +
           ", \"unique_id\": " + std::to_string(plugin.uniqueId()) +
           ", \"file\": " + jsonString(plugin.path()) +
           ", \"inputs\": " + std::to_string(plugin.numInputs()) +
           ", \"outputs\": " + std::to_string(plugin.numOutputs()) +
           ", \"chunks\": " + (plugin.hasChunks() ? "true" : "false") + "},\n";
    out += "  \"parameters\": [";
    const std::vector<double> plain = plugin.plainValues();
    for (int i = 0; i < plugin.numParameters(); ++i) {
        const ParameterEntry& entry = plugin.parameters()[static_cast<std::size_t>(i)];
        const ParameterRange range = plugin.range(i);
        out += std::string(i == 0 ? "\n" : ",\n") + "    {\"index\": " + std::to_string(i) +
               ", \"id\": " + (entry.id.empty() ? "null" : jsonString(entry.id)) +
               ", \"name\": " + jsonString(entry.name) +
               ", \"unit\": " + jsonString(plugin.unitText(i)) +
               ", \"min\": " + jsonString(range.lowText) + ", \"max\": " +
               jsonString(range.highText) + ", \"min_value\": " +
               (range.numeric ? jsonNumber(range.low) : "null") + ", \"max_value\": " +
               (range.numeric ? jsonNumber(range.high) : "null") +
               ", \"default\": " + jsonString(defaults[static_cast<std::size_t>(i)]) +
               ", \"default_normalized\": " + jsonNumber(defaultValues[static_cast<std::size_t>(i)]) +
               ", \"value\": " + jsonNumber(host.getParameter(i)) +
               ", \"plain_value\": " + jsonNumber(plain[static_cast<std::size_t>(i)]) +
               ", \"display\": " + jsonString(plugin.displayText(i)) + "}";
    }
    out += plugin.numParameters() > 0 ? "\n  ],\n" : "],\n";
    out += "  \"programs\": [";
    for (int p = 0; p < plugin.numPrograms(); ++p) {
        out += std::string(p == 0 ? "\n" : ",\n") + "    {\"index\": " + std::to_string(p) +
               ", \"name\": " + jsonString(plugin.programName(p)) + "}";
    }
    out += plugin.numPrograms() > 0 ? "\n  ],\n" : "],\n";
    const int marked = markedProgram(plugin);
    out += "  \"current_program\": " + (marked >= 0 ? std::to_string(marked) : std::string("null")) + ",\n";
    out += "  \"loaded_program\": " +
           (plugin.loadedFrom().empty()
                ? std::string("null")
                : "{\"name\": " + jsonString(plugin.loadedProgram()) +
                      ", \"file\": " + jsonString(plugin.loadedFrom()) + "}") +
           "\n}\n";
    std::fputs(out.c_str(), stdout);
}

void printList(PluginControl& plugin, const std::vector<std::string>& defaults) {
    std::printf("%s\n", plugin.description().c_str());
    std::printf("plug-in file: %s\n", plugin.path().c_str());
    if (!plugin.loadedFrom().empty()) {
        std::printf("program: %s (from %s)\n", plugin.loadedProgram().c_str(),
                    plugin.loadedFrom().c_str());
    }
    std::printf("%d inputs, %d outputs\n\n", plugin.numInputs(), plugin.numOutputs());

    std::printf("Parameters:\n");
    Table parameters;
    parameters.rows.push_back({"index", "id", "name", "min", "max", "default", "current", "unit"});
    for (int i = 0; i < plugin.numParameters(); ++i) {
        const ParameterRange range = plugin.range(i);
        const ParameterEntry& entry = plugin.parameters()[static_cast<std::size_t>(i)];
        parameters.rows.push_back({std::to_string(i), entry.id.empty() ? "-" : entry.id, entry.name,
                                   range.lowText, range.highText,
                                   defaults[static_cast<std::size_t>(i)], plugin.displayText(i),
                                   plugin.unitText(i)});
    }
    parameters.print("  ");

    std::printf("\nPrograms:\n");
    const int current = markedProgram(plugin);
    Table programs;
    for (int p = 0; p < plugin.numPrograms(); ++p) {
        programs.rows.push_back(
            {p == current ? "*" : " ", std::to_string(p), plugin.programName(p)});
    }
    programs.print("  ");
}

std::vector<std::string> displayTexts(PluginControl& plugin) {
    std::vector<std::string> texts;
    for (int i = 0; i < plugin.numParameters(); ++i) texts.push_back(plugin.displayText(i));
    return texts;
}

void checkSaveTargets(const Options& options) {
    if (!options.saveState.empty()) {
        checkReplaceable(options.saveState, "state file", FileKind::State, options.force);
    }
    if (!options.savePreset.empty()) {
        checkReplaceable(options.savePreset, "preset file", FileKind::State, options.force);
        if (options.savePreset == options.saveState || sameFile(options.savePreset, options.saveState)) {
            throw RenderError("--save-state and --save-preset name the same file");
        }
    }
}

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
    std::vector<std::unique_ptr<PendingFile>> files;
    commitSaved(options, saved, files);
    for (auto& file : files) file->commit();
}

// --- Rendering -------------------------------------------------------------------

class Progress {
public:
    Progress(sf_count_t totalFrames, bool shown)
        : total(totalFrames), enabled(shown && total > 0) {}
    ~Progress() { clear(); }

    void update(sf_count_t done) {
        if (!enabled) return;
        const int percent = static_cast<int>(100 * std::min(done, total) / total);
        if (percent == shownPercent) return;
        shownPercent = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%",
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent);
        std::fflush(stderr);
    }
    void clear() {
        if (!enabled || shownPercent < 0) return;
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
        shownPercent = -1;
    }

private:
    sf_count_t total;
    bool enabled;
    int shownPercent = -1;
};

// Formats libsndfile can stream without going back to the header.
bool streams(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_AU || container == SF_FORMAT_OGG;
}

bool isStream(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
}

// Renders one file; returns the number of clipped samples. `plugin`: the
// plug-in file, found once for all files.
long long renderFile(const Options& options, const std::string& pluginFile, const std::string& input,
                     const std::string& outputName, bool showProgress) {
    const bool toStdout = outputName == "-";
    if (!toStdout) checkReplaceable(outputName, "OUTPUT", FileKind::Audio, options.force);
    checkSaveTargets(options);

    SoundReader reader(input);
    const int channels = reader.channels();
    const int rate = reader.info().samplerate;
    if (channels > 2) {
        throw RenderError(quoted(input) + " has " + std::to_string(channels) +
                          " channels; only mono and stereo files can be rendered");
    }
    if (input != "-" && !toStdout && sameFile(input, outputName)) {
        throw RenderError("OUTPUT " + quoted(outputName) + " is the INPUT file");
    }
    for (const std::string& saved : {options.saveState, options.savePreset}) {
        if (!saved.empty() && (sameFile(input, saved) || saved == outputName ||
                               sameFile(outputName, saved))) {
            throw RenderError("state file " + quoted(saved) + " is INPUT or OUTPUT");
        }
    }
    const int format =
        chooseOutputFormat(reader.info().format, options.format, outputName, channels, rate);
    if (toStdout && isStream(STDOUT_FILENO) && !streams(format)) {
        throw RenderError(describeFormat(format) +
                          " cannot be written to a pipe; choose --format au16, au24, au32, "
                          "au32f, vorbis or opus, or redirect standard output to a file");
    }

    PluginControl plugin(pluginFile);
    host::LoadedPlugin& host = plugin.host();
    host.setSampleRate(static_cast<float>(rate));
    host.setBlockSize(options.blockSize);
    const bool edited = applySettings(plugin, options);
    const SavedSettings saved = saveSettings(plugin, options, edited);

    std::unique_ptr<PendingFile> output;
    if (!toStdout) output = std::make_unique<PendingFile>(outputName);
    SoundWriter writer(toStdout ? STDOUT_FILENO : output->fd(),
                       toStdout ? "standard output" : outputName, format, channels, rate,
                       options.dither);
    writer.setTags(reader.tags());
    const auto block = static_cast<std::size_t>(options.blockSize);
    const int ins = plugin.numInputs(), outs = plugin.numOutputs();
    std::vector<float> inFrames(block * static_cast<std::size_t>(channels));
    std::vector<float> outFrames(inFrames.size());
    std::vector<std::vector<float>> inBuffers(static_cast<std::size_t>(ins),
                                              std::vector<float>(block));
    std::vector<std::vector<float>> outBuffers(static_cast<std::size_t>(outs),
                                               std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    for (auto& b : inBuffers) inPointers.push_back(b.data());
    for (auto& b : outBuffers) outPointers.push_back(b.data());

    // Transport: playing from the start at 120 bpm, 4/4.
    vst::VstTimeInfo& time = host.timeInfo();
    time = vst::VstTimeInfo{};
    time.sampleRate = rate;
    time.tempo = 120.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = vst::kVstTransportPlaying | vst::kVstTempoValid | vst::kVstPpqPosValid |
                 vst::kVstTimeSigValid;
    host.setTimeInfo(time);

    const sf_count_t tailFrames = std::llround(options.tailSeconds * rate);
    // A stream's length is unknown: no bar then.
    const sf_count_t inputFrames =
        input != "-" && reader.info().frames > 0 ? reader.info().frames : 0;
    Progress progress(inputFrames + tailFrames,
                      showProgress && inputFrames > 0 && !options.quiet &&
                          ::isatty(STDERR_FILENO) != 0 &&
                          inputFrames + tailFrames >= kProgressFromSeconds * rate);

    host.resume();
    sf_count_t done = 0, tailLeft = tailFrames;
    bool inputLeft = true;
    for (;;) {
        sf_count_t frames = 0;
        if (inputLeft) {
            frames = reader.read(inFrames.data(), static_cast<sf_count_t>(block));
            inputLeft = frames > 0;
        }
        if (!inputLeft) {
            frames = std::min<sf_count_t>(static_cast<sf_count_t>(block), tailLeft);
            if (frames == 0) break;
            tailLeft -= frames;
            std::fill(inFrames.begin(), inFrames.end(), 0.0f);
        }
        const auto n = static_cast<std::size_t>(frames);
        for (int j = 0; j < ins; ++j) {
            float* to = inBuffers[static_cast<std::size_t>(j)].data();
            if (j >= 2) {
                std::fill(to, to + n, 0.0f);  // inputs beyond stereo get silence
                continue;
            }
            const auto from = static_cast<std::size_t>(std::min(j, channels - 1));
            for (std::size_t f = 0; f < n; ++f)
                to[f] = inFrames[f * static_cast<std::size_t>(channels) + from];
        }
        for (auto& b : outBuffers)
            std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);

        time.samplePos = static_cast<double>(done);
        time.ppqPos = static_cast<double>(done) / rate * time.tempo / 60.0;
        host.process(ins > 0 ? inPointers.data() : nullptr, outPointers.data(),
                     static_cast<vst::VstInt32>(frames));

        // A mono file takes the first output; stereo takes the first two.
        for (int k = 0; k < channels; ++k) {
            const float* from = outBuffers[static_cast<std::size_t>(std::min(k, outs - 1))].data();
            for (std::size_t f = 0; f < n; ++f)
                outFrames[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k)] =
                    from[f];
        }
        writer.write(outFrames.data(), frames);
        done += frames;
        progress.update(done);
    }
    host.suspend();
    progress.clear();
    writer.finish();

    std::vector<std::unique_ptr<PendingFile>> files;
    commitSaved(options, saved, files);
    if (output) output->commit();
    for (auto& file : files) file->commit();
    return writer.clipped();
}

void reportClipping(long long clipped, const std::string& output) {
    if (clipped > 0) {
        std::fprintf(stderr, "crush-render: clipped %lld samples in %s\n", clipped,
                     output == "-" ? "standard output" : quoted(output).c_str());
    }
}

void runRender(const Options& options) {
    const std::string pluginFile = pluginPath(options);
    reportClipping(renderFile(options, pluginFile, options.input, options.output, true),
                   options.output);
}

// The file name part of a path.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DIR/NAME of INPUT, with the suffix before the extension; with --format, the
// extension of its container where the kept one names another.
std::string batchOutput(const Options& options, const std::string& input) {
    std::string name = baseName(input);
    const std::size_t dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    if (!options.format.empty()) ext = extensionForFormat(options.format, name);
    return options.outputDir + "/" + stem + options.suffix + ext;
}

// The folder of --output-dir, made when missing; its parent must exist.
void makeOutputFolder(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            throw RenderError("--output-dir " + quoted(folder) + " is no folder");
        }
        return;
    }
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        throw RenderError("cannot create --output-dir " + quoted(folder) +
                          (error == ENOENT
                               ? ": its parent folder " + quoted(folderOf(folder)) + " does not exist"
                               : std::string(": ") + std::strerror(error)));
    }
}

struct BatchResult {
    bool ok = false;
    long long clipped = 0;
    std::string error;
};

void runBatch(const Options& options) {
    std::vector<std::string> outputs;
    for (const std::string& input : options.inputs) {
        if (input == "-") throw usageError("standard input works with one INPUT and no --output-dir");
        outputs.push_back(batchOutput(options, input));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[i] == outputs[j]) {
                throw RenderError(quoted(options.inputs[j]) + " and " + quoted(options.inputs[i]) +
                                  " would both be written to " + quoted(outputs[i]));
            }
        }
    }
    const std::string pluginFile = pluginPath(options);
    makeOutputFolder(options.outputDir);

    std::vector<BatchResult> results(options.inputs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < results.size(); i = next++) {
            BatchResult& result = results[i];
            try {
                result.clipped = renderFile(options, pluginFile, options.inputs[i], outputs[i], false);
                result.ok = true;
            } catch (const std::bad_alloc&) {
                result.error = "out of memory";
            } catch (const std::exception& error) {
                result.error = error.what();
            }
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t jobs = std::min<std::size_t>(
        results.size(), options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores);
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < jobs; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();

    std::size_t failed = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].ok) {
            reportClipping(results[i].clipped, outputs[i]);
        } else {
            ++failed;
            printError(options.inputs[i] + ": " + results[i].error);
        }
    }
    std::fprintf(stderr, "crush-render: rendered %zu of %zu files", results.size() - failed,
                 results.size());
    if (failed > 0) std::fprintf(stderr, "; %zu failed", failed);
    std::fprintf(stderr, "\n");
    if (failed > 0) throw BatchFailed();
}



int run(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    switch (options.mode) {
        case Mode::Help:
            std::fputs(usageText(), stdout);
            break;
        case Mode::Version:
            std::printf("crush-render %s\n", CRUSH_RENDER_VERSION);
            break;
        case Mode::DemoSignal:
            checkReplaceable(options.infoFile, "demo signal file", FileKind::Audio, options.force);
            writeDemoSignal(options.infoFile);
            break;
        case Mode::Stats:
            printStats(measureFile(options.infoFile));
            break;
        case Mode::Samples:
            printSamples(options.infoFile, options.fromSeconds, options.lengthSeconds);
            break;
        case Mode::Settings:
            runSettings(options);
            break;
        case Mode::Render:
            runRender(options);
            break;
        case Mode::Batch:
            runBatch(options);
            break;
    }
    if (std::fflush(stdout) != 0) throw RenderError("cannot write to standard output");
    return kExitOk;
}

}  // namespace
}  // namespace render

int main(int argc, char** argv) {
    render::installCleanupHandlers();
    try {
        return render::run(argc, argv);
    } catch (const render::BatchFailed&) {
        return render::kExitFailure;
    } catch (const render::RenderError& error) {
        render::printError(error.what());
        return error.status();
    } catch (const std::bad_alloc&) {
        render::printError("out of memory");
    } catch (const std::exception& error) {
        render::printError(error.what());
    }
    return render::kExitFailure;
}
