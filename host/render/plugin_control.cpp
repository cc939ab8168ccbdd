/*
 * Drives one loaded plug-in for the renderer: finds parameters and programs from what a user
 * typed, sets and reads values, and moves the state chunk in and out. The constructor opens the
 * plug-in, rejects one that cannot render, and fills `entries`, which later lookups search and
 * whose positions are the plug-in's parameter indexes. Callers turn a key into an index with
 * findParameter() or findProgram() and pass that index to the setters. Values typed as display
 * text are checked against the range the plug-in itself displays before being sent. Failures
 * surface as RenderError.
 */
#include "plugin_control.h"

#include "render_error.h"
#include "state_chunk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace render {
namespace {

constexpr std::size_t kCallRecord = 64;  // vsthost's record of host calls; unused here
constexpr int kMostChannels = 64;

// Ignores case. The sizes are compared first because std::equal reads as many characters of `b` as
// `a` has; the casts are needed because tolower is undefined for negative char values.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    // For "  a b " the first kept index is 2 and the last 4, so 4 - 2 + 1 = 3 characters remain:
    // "a b".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A whole non-negative number, or -1.
long wholeNumber(const std::string& text) {
    // The empty check is needed because all_of is true for an empty range. Signs and spaces fail
    // the digit test.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    // strtol reports overflow through errno and leaves it alone on success, so a stale value must
    // be cleared first. Too many digits give -1.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0 ? value : -1;
}

bool sameUnit(const std::string& a, const std::string& b) { return sameText(trimmed(a), trimmed(b)); }

// The number at the start of `text` (spaces around it allowed) and what
// follows it, trimmed; false when the text starts with no number.
bool leadingNumber(const std::string& text, double* value, std::string* rest) {
    const std::string t = trimmed(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(t.c_str(), &end);
    // strtod leaves `end` at the start when it converted nothing.
    if (end == t.c_str()) return false;
    *rest = trimmed(std::string(end));
    // "Infinite" may be a choice's name; "inf" and "nan" alone are numbers.
    if (!std::isfinite(*value) && !rest->empty()) return false;
    // A bare "inf" or "nan", or a number too large for a double, still gets here with a non-finite
    // value, so callers test isfinite themselves.
    return true;
}

}  // namespace

// Returns the records in chunk order, or an empty list when the reader does not find the chunk
// complete. Callers detect that by comparing the count with the number of parameters.
std::vector<ChunkRecord> chunkRecords(const std::vector<std::uint8_t>& chunk) {
    mpc::chunk::Reader reader(chunk.data(), chunk.size());
    if (!reader.complete()) return {};
    std::vector<ChunkRecord> records;
    mpc::chunk::Record record;
    while (reader.next(record)) {
        ChunkRecord entry;
        entry.id = std::string(record.id);
        entry.plain = record.plain;
        records.push_back(entry);
    }
    return records;
}

PluginControl::PluginControl(const std::string& path) : plugin(kCallRecord), filePath(path) {
    if (!plugin.open(path)) {
        std::string why = plugin.error();
        std::replace(why.begin(), why.end(), '\n', ' ');
        throw RenderError("cannot load plug-in: " + why);
    }
    const vst::AEffect* effect = plugin.effect();
    // Both the function pointer and the flag are required.
    if (effect->processReplacing == nullptr || (effect->flags & vst::effFlagsCanReplacing) == 0) {
        throw RenderError("plug-in " + quoted(path) + " has no 32-bit processReplacing");
    }
    // No inputs is accepted, no outputs is not. Rejecting a negative numParams here also protects
    // the cast to size_t in the resize below.
    if (effect->numOutputs < 1 || effect->numOutputs > kMostChannels || effect->numInputs < 0 ||
        effect->numInputs > kMostChannels || effect->numParams < 0 || effect->numPrograms < 0) {
        throw RenderError("plug-in " + quoted(path) + " declares " +
                          std::to_string(effect->numInputs) + " inputs and " +
                          std::to_string(effect->numOutputs) + " outputs; cannot render with it");
    }

    entries.resize(static_cast<std::size_t>(effect->numParams));
    for (int i = 0; i < effect->numParams; ++i) {
        entries[static_cast<std::size_t>(i)].name = plugin.paramName(i).text;
    }
    if ((effect->flags & vst::effFlagsProgramChunks) != 0) {
        const std::vector<ChunkRecord> records = chunkRecords(plugin.getChunk());
        // Ids are paired with parameters by position, which makes sense only when the counts
        // agree. Otherwise the ids stay empty, and lookups fall back to names and indexes.
        if (records.size() == entries.size()) {
            for (std::size_t i = 0; i < records.size(); ++i) entries[i].id = records[i].id;
        }
    }
}

PluginControl::~PluginControl() { plugin.close(); }

std::string PluginControl::description() {
    std::string name = plugin.effectName().text;
    if (name.empty()) name = plugin.productString().text;
    if (name.empty()) name = filePath;
    const std::string vendor = plugin.vendorString().text;
    if (!vendor.empty()) name += " by " + vendor;
    return name + ", version " + std::to_string(plugin.dispatch(vst::effGetVendorVersion));
}

// Tries ids, then names, then the index, each over the whole list, so a parameter named "3" wins
// over the one at index 3. Among equal names the first wins.
int PluginControl::findParameter(const std::string& key) const {
    const std::string wanted = trimmed(key);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Without the empty test, a blank key would match the first parameter that has no id.
        if (!entries[i].id.empty() && sameText(entries[i].id, wanted)) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (sameText(trimmed(entries[i].name), wanted)) return static_cast<int>(i);
    }
    const long index = wholeNumber(wanted);
    if (index >= 0 && index < static_cast<long>(entries.size())) return static_cast<int>(index);
    throw RenderError("unknown parameter " + quoted(key) + " (--list shows them)");
}

std::string PluginControl::displayText(int index) { return plugin.paramDisplay(index).text; }

std::string PluginControl::unitText(int index) { return plugin.paramLabel(index).text; }

// Prefers the plain values in the state chunk and otherwise parses the display text. An entry
// stays NaN when neither gives a finite number.
std::vector<double> PluginControl::plainValues() {
    std::vector<double> values(entries.size(), std::nan(""));
    const bool ids = !entries.empty() && !entries.front().id.empty();
    const std::vector<ChunkRecord> records = ids ? chunkRecords(plugin.getChunk()) : std::vector<ChunkRecord>{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The id is checked again at each position, so a chunk whose layout differs falls back to
        // the display for that parameter.
        if (records.size() == entries.size() && records[i].id == entries[i].id) {
            values[i] = records[i].plain;
            continue;
        }
        double value = 0.0;
        std::string rest;
        const int index = static_cast<int>(i);
        // Text after the number must be the parameter's own unit: with the label "Hz", "250 Hz"
        // gives 250, but "2.5 k" is left as NaN rather than read as 2.5.
        if (leadingNumber(displayText(index), &value, &rest) &&
            (rest.empty() || sameUnit(rest, unitText(index))) && std::isfinite(value)) {
            values[i] = value;
        }
    }
    return values;
}

bool PluginControl::hasChunks() const {
    return (plugin.effect()->flags & vst::effFlagsProgramChunks) != 0;
}

// Finds the ends by moving the parameter to 0 and 1 and reading the display, then puts the old
// value back. The plug-in really holds each end for a moment, so this must not run during
// processing.
ParameterRange PluginControl::range(int index) {
    ParameterRange result;
    const float saved = plugin.getParameter(index);
    plugin.setParameter(index, 0.0f);
    result.lowText = displayText(index);
    plugin.setParameter(index, 1.0f);
    result.highText = displayText(index);
    plugin.setParameter(index, saved);
    const std::string unit = unitText(index);
    std::string restLow, restHigh;
    // Evaluation stops at the first failure, so `low` and `high` are meaningful only when
    // `numeric` is true.
    result.numeric = leadingNumber(result.lowText, &result.low, &restLow) &&
                     leadingNumber(result.highText, &result.high, &restHigh) &&
                     (restLow.empty() || sameUnit(restLow, unit)) &&
                     (restHigh.empty() || sameUnit(restHigh, unit)) &&
                     std::isfinite(result.low) && std::isfinite(result.high);
    return result;
}

// `index` must be valid, as from findParameter(). Text that does not start with a number, such as
// a choice's name, skips the checks and is left to the plug-in to judge.
void PluginControl::setFromText(int index, const std::string& text) {
    const std::string& name = entries[static_cast<std::size_t>(index)].name;
    std::string sent = trimmed(text);
    double value = 0.0;
    std::string rest;
    if (leadingNumber(text, &value, &rest)) {
        const ParameterRange r = range(index);
        const std::string unit = trimmed(unitText(index));
        const std::string takes =
            name + " takes " +
            (r.numeric ? r.lowText + " to " + r.highText : std::string("numbers")) +
            (unit.empty() ? "" : (r.numeric ? " " : " in ") + unit);
        if ((!rest.empty() && !(!unit.empty() && sameUnit(rest, unit))) || !std::isfinite(value)) {
            throw RenderError(quoted(text) + " is no value for " + name + ": " + takes);
        }
        // The displayed value may fall as the normalized one rises, so the ends are ordered first.
        if (r.numeric && (value < std::min(r.low, r.high) || value > std::max(r.low, r.high))) {
            throw RenderError(quoted(text) + " is out of range: " + takes);
        }
        // The number as typed, without the unit: what any plug-in reads back.
        sent = trimmed(sent.substr(0, sent.size() - rest.size()));
    }
    // effString2Parameter takes a non-const pointer, hence the writable, terminated copy. "-12 dB"
    // arrives here as "-12": six characters less the two of the unit, then trimmed.
    std::vector<char> buffer(sent.begin(), sent.end());
    buffer.push_back('\0');
    if (plugin.dispatch(vst::effString2Parameter, index, 0, buffer.data()) == 0) {
        throw RenderError("the plug-in refuses " + quoted(text) + " for " + name);
    }
}

void PluginControl::setNormalized(int index, const std::string& text) {
    const std::string& name = entries[static_cast<std::size_t>(index)].name;
    double value = 0.0;
    std::string rest;
    // The isfinite test matters for NaN, which passes both range comparisons.
    if (!leadingNumber(text, &value, &rest) || !rest.empty() || !std::isfinite(value) ||
        value < 0.0 || value > 1.0) {
        throw RenderError("--set-normalized needs a number from 0 to 1 for " + name + ", not " +
                          quoted(text));
    }
    plugin.setParameter(index, static_cast<float>(value));
}

// Numbers come first here, unlike in findParameter(): "7" means program 7 even if another program
// bears that name. Digits too long for a long are looked up as a name.
int PluginControl::findProgram(const std::string& key) {
    const std::string wanted = trimmed(key);
    const long number = wholeNumber(wanted);
    if (number >= 0) {
        if (number < numPrograms()) return static_cast<int>(number);
        throw RenderError("no program " + wanted + ": the plug-in has " +
                          std::to_string(numPrograms()) + " (0 to " +
                          std::to_string(numPrograms() - 1) + ")");
    }
    for (int p = 0; p < numPrograms(); ++p) {
        if (sameText(trimmed(programName(p)), wanted)) return p;
    }
    throw RenderError("unknown program " + quoted(key) + " (--list shows them)");
}

int PluginControl::programNamed(const std::string& name) {
    const std::string wanted = trimmed(name);
    // programName() gives an empty string when the plug-in reports no name, so a blank key would
    // otherwise match such a program.
    if (wanted.empty()) return -1;
    for (int p = 0; p < numPrograms(); ++p) {
        if (sameText(trimmed(programName(p)), wanted)) return p;
    }
    return -1;
}

void PluginControl::selectProgram(int number) {
    plugin.dispatch(vst::effBeginSetProgram);
    plugin.dispatch(vst::effSetProgram, 0, number);
    plugin.dispatch(vst::effEndSetProgram);
    // The selection is confirmed by reading the program back, since the replies to the three calls
    // above are not looked at.
    if (plugin.dispatch(vst::effGetProgram) != number) {
        throw RenderError("the plug-in does not select program " + std::to_string(number));
    }
}

int PluginControl::currentProgram() {
    return static_cast<int>(plugin.dispatch(vst::effGetProgram));
}

std::string PluginControl::programName(int number) {
    const host::TextReply reply = plugin.programNameIndexed(number);
    return reply.result != 0 ? reply.text : std::string();
}

void PluginControl::renameProgram(const std::string& name) {
    std::vector<char> buffer(name.begin(), name.end());
    // Gives the plug-in at least 64 zero-padded bytes: a 10-character name fills 64, a
    // 70-character one 71 with its terminator.
    buffer.resize(std::max<std::size_t>(buffer.size() + 1, 64), '\0');
    plugin.dispatch(vst::effSetProgramName, 0, 0, buffer.data());
}

std::vector<std::uint8_t> PluginControl::saveState() {
    if ((plugin.effect()->flags & vst::effFlagsProgramChunks) == 0) {
        throw RenderError("plug-in " + quoted(filePath) + " keeps no state chunk");
    }
    std::vector<std::uint8_t> chunk = plugin.getChunk();
    if (chunk.empty()) throw RenderError("plug-in " + quoted(filePath) + " gave no state chunk");
    return chunk;
}

void PluginControl::loadState(const std::vector<std::uint8_t>& chunk, const std::string& source) {
    if ((plugin.effect()->flags & vst::effFlagsProgramChunks) == 0) {
        throw RenderError("plug-in " + quoted(filePath) + " takes no state chunk");
    }
    // An empty chunk is refused without asking the plug-in. `source` serves just to name the
    // origin in the message.
    if (chunk.empty() || plugin.setChunk(chunk) == 0) {
        throw RenderError("the plug-in refuses the state in " + quoted(source));
    }
}

}  // namespace render
