// --list: the plug-in, its parameters and programs as a table or as JSON.
#include "list_output.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace render {

namespace {

// Collects all rows before printing, because a column's width is known only when its longest cell
// has been seen. Rows may differ in length.
struct Table {
    std::vector<std::vector<std::string>> rows;

    // Columns two spaces apart, so that names with single spaces stay one field.
    void print(const char* indent) const {
        std::vector<std::size_t> widths;
        for (const auto& row : rows) {
            // Grows to the longest row so far, so each cell index below is within widths.
            if (widths.size() < row.size()) widths.resize(row.size(), 0);
            for (std::size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], row[c].size());
        }
        for (const auto& row : rows) {
            std::string line = indent;
            for (std::size_t c = 0; c < row.size(); ++c) {
                line += row[c];
                // Pads to the column width plus 2: in a column 5 wide, "id" gets 5 spaces and
                // fills 7 places. The last cell gets none, and spaces left by empty cells at the
                // end are trimmed below.
                if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            std::printf("%s\n", line.c_str());
        }
    }
};

// Returns the text as a quoted JSON string. Bytes from 0x80 up pass through unchanged, so UTF-8
// names stay readable.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, such a byte would be negative, pass the test for control
        // characters and be escaped wrongly.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            // The escape is 6 characters and the terminator, so 8 bytes are enough.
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
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    // Nine significant digits are enough to read a float back exactly; 0.1f comes out as
    // 0.100000001.
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

// The program --list marks: the current one, or after a program file the
// program it names; -1 when that names none of them.
int markedProgram(PluginControl& plugin) {
    // A bank brings its own set of programs, so the current program is used then too; only a
    // single loaded program is looked up by name.
    if (plugin.loadedFrom().empty() || plugin.loadedBank()) return plugin.currentProgram();
    return plugin.programNamed(plugin.loadedProgram());
}

}  // namespace

// Builds the whole document in one string and prints it at the end, so an exception on the way
// leaves no half-written JSON. Both default lists are indexed by parameter without a check and
// must have an entry for each one.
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
        // The range has texts in either case, but low and high count as numbers only when numeric
        // is set; otherwise min_value and max_value become null.
        const ParameterRange range = plugin.range(i);
        // The separator goes before an entry, not after it, so no comma follows the last one.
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
    // With no parameters the bracket closes on the same line, giving an empty list.
    out += plugin.numParameters() > 0 ? "\n  ],\n" : "],\n";
    out += "  \"programs\": [";
    for (int p = 0; p < plugin.numPrograms(); ++p) {
        out += std::string(p == 0 ? "\n" : ",\n") + "    {\"index\": " + std::to_string(p) +
               ", \"name\": " + jsonString(plugin.programName(p)) + "}";
    }
    out += plugin.numPrograms() > 0 ? "\n  ],\n" : "],\n";
    const int marked = markedProgram(plugin);
    // A marked program of -1 becomes null, as a program file may name none of the plug-in's
    // programs.
    out += "  \"current_program\": " + (marked >= 0 ? std::to_string(marked) : std::string("null")) + ",\n";
    out += "  \"loaded_program\": " +
           (plugin.loadedFrom().empty()
                ? std::string("null")
                : "{\"name\": " + jsonString(plugin.loadedProgram()) +
                      ", \"file\": " + jsonString(plugin.loadedFrom()) + "}") +
           "\n}\n";
    std::fputs(out.c_str(), stdout);
}

// Prints the same data for people, as two tables. The defaults must have one text per parameter,
// because they are read by index.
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
    // The titles are an ordinary first row, so they count towards the column widths.
    parameters.rows.push_back({"index", "id", "name", "min", "max", "default", "current", "unit"});
    for (int i = 0; i < plugin.numParameters(); ++i) {
        const ParameterRange range = plugin.range(i);
        const ParameterEntry& entry = plugin.parameters()[static_cast<std::size_t>(i)];
        // A missing id shows as "-", so the row keeps a visible field in that column.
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
        // When markedProgram() gives -1, no index equals it and no row gets the star.
        programs.rows.push_back(
            {p == current ? "*" : " ", std::to_string(p), plugin.programName(p)});
    }
    programs.print("  ");
}

// Texts are in parameter order, so an entry's position is the parameter's index. This is the form
// the two list functions take as their defaults; for that use it must be called before the
// settings change any value.
std::vector<std::string> displayTexts(PluginControl& plugin) {
    std::vector<std::string> texts;
    for (int i = 0; i < plugin.numParameters(); ++i) texts.push_back(plugin.displayText(i));
    return texts;
}

}  // namespace render
