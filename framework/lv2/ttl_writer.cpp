// Turtle text of the bundle. Numbers are written in the shortest form that
// reads back as the same float, so the port ranges are exactly the core's.
#include "ttl_writer.h"

#include "lv2_ports.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace mpc {
namespace lv2 {
namespace {

// Turtle needs a prefix declared before its use, so pluginTtl starts with this block. A new
// prefixed name in any of the helpers below needs its prefix here; the manifest and the presets
// file declare their own, shorter sets.
const char* const kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n";

// A Turtle string literal.
std::string quoted(const std::string& text) {
    // A raw quote would end the literal early, and a raw line break is not allowed in a short
    // Turtle string. The text a"b is written as "a\"b".
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// A Turtle decimal (or, far from 1, a double) that reads back as exactly `value`.
std::string number(float value) {
    char text[64];
    const float magnitude = std::fabs(value);
    // Plain decimals are used from 1e-4 up to 1e7, and for zero, which has no magnitude to test.
    // Near 1e-4 neighbouring floats lie about 7e-12 apart, so 12 decimals are enough and the loop
    // below always finds a match.
    if (value == 0.0f || (magnitude >= 1e-4f && magnitude < 1e7f)) {
        for (int decimals = 0; decimals <= 12; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
            // The first match is the shortest text: 0.1f fails as "0" and stops at "0.1", while
            // 440 stops at once as "440" and gets its ".0" further down.
            if (std::strtof(text, nullptr) == value) break;
        }
    } else {
        // Nine significant digits bring any finite float back exactly. Very small values come out
        // with an exponent, but 1e7 prints as "10000000" and still needs the ".0" below.
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    }
    std::string out = text;
    // Negative zero equals 0.0f, so the loop accepts it at zero decimals as "-0"; the sign is
    // dropped to give one spelling of zero.
    if (out == "-0") out = "0";
    // Turtle reads bare digits as an integer. The added ".0" makes the literal a decimal, so 2 is
    // written as "2.0".
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string integer(long long value) { return std::to_string(value); }

// The last part of a URI-safe name: lower-case letters and digits, other
// runs made one '-'.
std::string slug(const std::string& name) {
    std::string out;
    for (const char c : name) {
        // Plain character ranges keep the result independent of the locale, and bytes outside
        // ASCII count as separators. "Lead (Warm) 2" becomes "lead-warm-2".
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum) {
            out += c;
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // A name such as "***" leaves nothing over, yet the URI still needs a last part.
    return out.empty() ? "program" : out;
}

// One URI per factory program, stable while names stay.
std::vector<std::string> presetUris(const Plugin& plugin) {
    // manifestTtl and presetsTtl both take their URIs from here, so the preset announced in the
    // manifest is the same subject the presets file describes. Entry i belongs to program i, and
    // presetsTtl indexes the list that way.
    const std::string base = pluginUri(plugin.descriptor());
    std::vector<std::string> uris;
    std::set<std::string> taken;
    for (std::int32_t i = 0; i < plugin.numPrograms(); ++i) {
        std::string name = slug(plugin.preset(i).name);
        // insert reports a name that is already taken. With "Init" as programs 0 and 3, the first
        // becomes "init" and the second "init-4", numbered by its place in the list and not by how
        // often the name occurred.
        if (!taken.insert(name).second) {
            name += "-" + integer(i + 1);
            taken.insert(name);
        }
        uris.push_back(base + ":preset:" + name);
    }
    return uris;
}

std::string pluginClass(const PluginDescriptor& d) {
    // A class named in the descriptor wins over the choice by kind; null and an empty string both
    // count as not named. The name is given without prefix, so "DelayPlugin" becomes
    // "lv2:DelayPlugin".
    if (d.lv2.pluginClass != nullptr && d.lv2.pluginClass[0] != '\0') return std::string("lv2:") + d.lv2.pluginClass;
    return d.isInstrument() ? "lv2:InstrumentPlugin" : "lv2:Plugin";
}


// Appends only the properties of one port; the caller opens the block and closes it with
// closeBlock, which relies on the last property ending in " ;\n". `index` counts over all ports of
// the plug-in, `channel` only within this direction.
void audioPort(std::string& out, const char* kind, std::int32_t index, std::int32_t channel,
               std::int32_t count, const char* group) {
    const bool input = std::string(kind) == "lv2:InputPort";
    // Two channels are called in_l and in_r; any other count is numbered from 1, so a single input
    // is in_1. Hosts identify ports by symbol, so going from one channel to two also renames the
    // first port.
    const std::string symbol = std::string(input ? "in" : "out") + (count == 2 ? (channel == 0 ? "_l" : "_r")
                                                                                : "_" + integer(channel + 1));
    const std::string name = std::string(input ? "In" : "Out") +
                             (count == 2 ? (channel == 0 ? " L" : " R") : " " + integer(channel + 1));
    out += "        a lv2:AudioPort , " + std::string(kind) + " ;\n";
    out += "        lv2:index " + integer(index) + " ;\n";
    out += "        lv2:symbol " + quoted(symbol) + " ;\n";
    out += "        lv2:name " + quoted(name) + " ;\n";
    const std::string side = input ? "input" : "output";
    out += "        rdfs:comment " +
           quoted(count == 2 ? std::string(channel == 0 ? "Left" : "Right") + " channel of the stereo " + side
                             : "Audio " + side + " " + integer(channel + 1) + " of " + integer(count)) +
           " ;\n";
    if (count == 2) {  // a stereo pair: the ports of its group
        out += "        pg:group " + std::string(group) + " ;\n";
        out += std::string("        lv2:designation ") + (channel == 0 ? "pg:left" : "pg:right") + " ;\n";
    }
}

// The printf format LV2 hosts use to show a value with the parameter's decimals.
std::string renderFormat(const ParamInfo& info) {
    // Limited to 0 to 9, which keeps the precision in the format a single digit.
    const std::int32_t decimals = info.decimals < 0 ? 0 : info.decimals > 9 ? 9 : info.decimals;
    std::string format = "%." + integer(decimals) + "f";
    if (!info.unit.empty()) {
        std::string unit;
        // The unit becomes part of a printf format, where a single percent sign would start a
        // conversion. A unit of "%" with one decimal gives "%.1f %%", which shows 50 as "50.0 %".
        for (const char c : info.unit) unit += c == '%' ? std::string("%%") : std::string(1, c);
        format += " " + unit;
    }
    return format;
}

// The parameter's own description, or one made of its name and range.
std::string parameterComment(const ParamInfo& info, float low, float high) {
    if (!info.description.empty()) return info.description;
    switch (info.type) {
        case ParamType::Bool:
            return info.name + ", on or off";
        case ParamType::Choice: {
            std::string text = info.name + ": ";
            for (std::size_t k = 0; k < info.choices.size(); ++k) {
                // The first choice is tested before the last, so a single choice gets no
                // separator. Three choices read like "Sine, Saw or Square".
                text += (k == 0 ? "" : k + 1 == info.choices.size() ? " or " : ", ") + info.choices[k];
            }
            return text;
        }
        case ParamType::Float:
        case ParamType::Int:
            break;
    }
    return info.name + ", " + info.formatValue(low) + " to " + info.formatValue(high) +
           (info.unit.empty() ? "" : " " + info.unit);
}

void controlPort(std::string& out, const ParamInfo& info, std::int32_t index) {
    // A parameter may be declared with its range reversed, while LV2 expects the minimum not to
    // exceed the maximum. A range of 1 to 0 is written as minimum 0 and maximum 1; presetsTtl
    // orders its limits the same way.
    const float low = info.minValue <= info.maxValue ? info.minValue : info.maxValue;
    const float high = info.minValue <= info.maxValue ? info.maxValue : info.minValue;
    float def = info.defaultValue;
    // The default has to lie inside the range written below it, so one outside is moved to the
    // nearer end.
    if (def < low) def = low;
    if (def > high) def = high;

    out += "        a lv2:InputPort , lv2:ControlPort ;\n";
    out += "        lv2:index " + integer(index) + " ;\n";
    // presetsTtl names its ports by this same id. The two must agree, or a preset value would
    // refer to no port of the plug-in.
    out += "        lv2:symbol " + quoted(info.id) + " ;\n";
    out += "        lv2:name " + quoted(info.name) + " ;\n";
    out += "        rdfs:comment " + quoted(parameterComment(info, low, high)) + " ;\n";
    out += "        lv2:default " + number(def) + " ;\n";
    out += "        lv2:minimum " + number(low) + " ;\n";
    out += "        lv2:maximum " + number(high) + " ;\n";

    // Collected first because all properties share one predicate, separated by commas. With an
    // empty list the predicate must not be written at all.
    std::vector<std::string> properties;
    if (info.type == ParamType::Int) properties.push_back("lv2:integer");
    if (info.type == ParamType::Bool) properties.push_back("lv2:toggled");
    // The port carries the index of the choice, hence integer; enumeration tells the host that the
    // scale points below are the only meaningful values.
    if (info.type == ParamType::Choice) {
        properties.push_back("lv2:integer");
        properties.push_back("lv2:enumeration");
    }
    // A logarithmic scale has no place for zero or negative values, so a range from 0 to 1 stays
    // linear even when the parameter asks for the scale.
    if (info.type == ParamType::Float && info.logarithmic && low > 0.0f) properties.push_back("pprops:logarithmic");
    if (!info.automatable) properties.push_back("pprops:notAutomatic");
    for (std::size_t i = 0; i < properties.size(); ++i) {
        out += i == 0 ? "        lv2:portProperty " : " , ";
        out += properties[i];
    }
    if (!properties.empty()) out += " ;\n";

    if (info.type == ParamType::Choice) {
        for (std::size_t k = 0; k < info.choices.size(); ++k) {
            // The value of a choice is its position counted from 0, the same number
            // setParameterFromText passes on for a matching label. Reordering the choices
            // therefore changes what stored values mean.
            out += "        lv2:scalePoint [ rdfs:label " + quoted(info.choices[k]) + " ; rdf:value " +
                   number(static_cast<float>(k)) + " ] ;\n";
        }
    } else if (info.type == ParamType::Float || info.type == ParamType::Int) {
        // Every unit is declared here, "%" too: hosts show it without the units schema.
        if (!info.unit.empty()) {
            out += "        units:unit [\n";
            out += "            a units:Unit ;\n";
            out += "            rdfs:label " + quoted(info.unit) + " ;\n";
            out += "            units:symbol " + quoted(info.unit) + " ;\n";
            out += "            units:render " + quoted(renderFormat(info)) + "\n";
            out += "        ] ;\n";
        } else {
            // Even without a unit, the format tells the host how many decimals to show.
            out += "        units:unit [ a units:Unit ; units:render " + quoted(renderFormat(info)) + " ] ;\n";
        }
    }
}

// One function serves both directions. The port carries a sequence of timed events, and only the
// input is designated lv2:control, which marks it as the port where the host should deliver events
// for the plug-in.
void atomPort(std::string& out, bool input, std::int32_t index) {
    out += std::string("        a lv2:") + (input ? "InputPort" : "OutputPort") + " , atom:AtomPort ;\n";
    out += "        atom:bufferType atom:Sequence ;\n";
    out += "        atom:supports midi:MidiEvent ;\n";
    if (input) out += "        lv2:designation lv2:control ;\n";
    out += "        lv2:index " + integer(index) + " ;\n";
    out += std::string("        lv2:symbol ") + (input ? "\"midi_in\"" : "\"midi_out\"") + " ;\n";
    out += std::string("        lv2:name ") + (input ? "\"MIDI In\"" : "\"MIDI Out\"") + " ;\n";
    out += std::string("        rdfs:comment ") +
           (input ? "\"MIDI messages to the plug-in\"" : "\"MIDI messages from the plug-in\"") + " ;\n";
}

void latencyPort(std::string& out, std::int32_t index) {
    out += "        a lv2:OutputPort , lv2:ControlPort ;\n";
    out += "        lv2:index " + integer(index) + " ;\n";
    out += "        lv2:symbol \"latency\" ;\n";
    out += "        lv2:name \"Latency\" ;\n";
    out += "        rdfs:comment \"The plug-in's latency, in frames\" ;\n";
    out += "        lv2:designation lv2:latency ;\n";
    // The designation and this property both mark the port as the latency report, so a host that
    // looks for either one finds it.
    out += "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n";
    out += "        units:unit units:frame ;\n";
}

// Ends the port description in `out` (the last ";\n" made "\n    ]").
void closeBlock(std::string& out, const char* closing) {
    // Each property ends in " ;\n" because its writer can't know whether another follows. Removing
    // the last one leaves no separator before the closing text; text that ends otherwise is kept
    // whole.
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, " ;\n") == 0) out.erase(out.size() - 3);
    out += "\n";
    out += closing;
}

}  // namespace

Lv2Version lv2Version(const PluginVersion& version) {
    // Doubling makes both numbers even, as LV2 expects of releases. Version 0.0.5 would give minor
    // 0, so a release needs a major or minor number above zero.
    return {2 * (100 * version.major + version.minor), 2 * version.micro};
}

// The manifest holds just enough for a host to discover the plug-in and its presets; seeAlso
// points to the files with the details, which can be read later.
std::string manifestTtl(const Plugin& plugin, const BundleFiles& files) {
    const std::string uri = pluginUri(plugin.descriptor());
    std::string out =
        "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "\n";
    out += "<" + uri + ">\n";
    out += "    a lv2:Plugin ;\n";
    // The file names are relative URIs, resolved against the bundle's folder. They go in
    // unescaped, so they must not contain spaces or other characters that a URI forbids.
    out += "    lv2:binary <" + files.module + "> ;\n";
    out += "    rdfs:seeAlso <" + files.pluginFile + "> .\n";
    const std::vector<std::string> presets = presetUris(plugin);
    for (const std::string& preset : presets) {
        out += "\n<" + preset + ">\n";
        out += "    a pset:Preset ;\n";
        out += "    lv2:appliesTo <" + uri + "> ;\n";
        out += "    rdfs:seeAlso <" + files.presetsFile + "> .\n";
    }
    return out;
}

std::string pluginTtl(const Plugin& plugin) {
    const PluginDescriptor& d = plugin.descriptor();
    const std::string uri = pluginUri(d);
    // The layout decides which optional ports exist and how many audio and control ports there
    // are; the loops further down give them their indexes.
    const PortLayout layout(d, plugin.numParameters());

    std::string out = kPrefixes;
    const std::string inputGroup = "<" + uri + "#in>";
    const std::string outputGroup = "<" + uri + "#out>";
    // A group is declared exactly when audioPort refers to it, for two channels. Both conditions
    // must change together, or ports would point to an undescribed group.
    if (layout.numAudioInputs == 2) {
        out += "\n" + inputGroup + "\n    a pg:StereoGroup , pg:InputGroup ;\n";
        out += "    lv2:symbol \"in\" ;\n    lv2:name \"Input\" .\n";
    }
    if (layout.numAudioOutputs == 2) {
        out += "\n" + outputGroup + "\n    a pg:StereoGroup , pg:OutputGroup ;\n";
        out += "    lv2:symbol \"out\" ;\n    lv2:name \"Output\" .\n";
    }

    // The vendor as the maintainer of the project the plug-in belongs to.
    const std::string project = "<" + uri + "#project>";
    // Only the first character is tested, so an unset descriptor text must be an empty string and
    // not a null pointer.
    const bool hasShortDescription = d.shortDescription[0] != '\0';
    const bool hasLicense = d.license[0] != '\0';
    out += "\n" + project + "\n    a doap:Project ;\n";
    out += "    doap:name " + quoted(d.name) + " ;\n";
    if (hasShortDescription) out += "    doap:shortdesc " + quoted(d.shortDescription) + " ;\n";
    // Written between angle brackets, so the descriptor must hold a URI here and not a licence's
    // plain name. The same goes for the homepage.
    if (hasLicense) out += "    doap:license <" + std::string(d.license) + "> ;\n";
    if (d.homepage[0] != '\0') out += "    doap:homepage <" + std::string(d.homepage) + "> ;\n";
    if (d.email[0] == '\0') {
        out += "    doap:maintainer [ foaf:name " + quoted(d.vendor) + " ] .\n";
    } else {
        out += "    doap:maintainer [\n        foaf:name " + quoted(d.vendor) + " ;\n";
        out += "        foaf:mbox <mailto:" + std::string(d.email) + ">\n    ] .\n";
    }

    out += "\n<" + uri + ">\n";
    const std::string type = pluginClass(plugin.descriptor());
    // The base class is named next to a more specific one, so a host that does not follow the
    // class hierarchy still recognises a plug-in. It is not written twice when it is the only
    // class.
    out += "    a " + (type == "lv2:Plugin" ? type : type + " , lv2:Plugin") + " ;\n";
    out += "    doap:name " + quoted(d.name) + " ;\n";
    if (hasShortDescription) out += "    doap:shortdesc " + quoted(d.shortDescription) + " ;\n";
    if (d.description[0] != '\0') out += "    rdfs:comment " + quoted(d.description) + " ;\n";
    if (hasLicense) out += "    doap:license <" + std::string(d.license) + "> ;\n";
    out += "    lv2:project " + project + " ;\n";
    const Lv2Version version = lv2Version(d.version);
    out += "    lv2:minorVersion " + integer(version.minor) + " ;\n";
    out += "    lv2:microVersion " + integer(version.micro) + " ;\n";
    out += "    lv2:optionalFeature lv2:hardRTCapable ;\n";
    // MIDI events are recognised by mapped URIDs, so a plug-in that uses them can't work without
    // the map. Otherwise the map matters to the saved state alone, and saveState reports a missing
    // feature by itself.
    if (d.usesMidi()) {
        out += "    lv2:requiredFeature urid:map ;\n";
    } else {
        out += "    lv2:optionalFeature urid:map ;\n";
    }
    out += "    lv2:extensionData state:interface ;\n";
    if (layout.numAudioInputs == 2) out += "    pg:mainInput " + inputGroup + " ;\n";
    if (layout.numAudioOutputs == 2) out += "    pg:mainOutput " + outputGroup + " ;\n";

    std::string ports;
    std::int32_t port = 0;
    // Port 0 starts the list and later ports continue it after a comma. The test reads `port`, so
    // open() must run before the index is advanced; the single ports below do that with port++ in
    // the call after it.
    auto open = [&]() { ports += port == 0 ? "    lv2:port [\n" : " , [\n"; };
    // LV2 wants indexes from 0 without gaps, so one counter runs through all the loops. Two
    // inputs, two outputs and three controls take 0 to 1, 2 to 3 and 4 to 6; a MIDI input would
    // then be 7.
    for (std::int32_t c = 0; c < layout.numAudioInputs; ++c, ++port) {
        open();
        audioPort(ports, "lv2:InputPort", port, c, layout.numAudioInputs, inputGroup.c_str());
        closeBlock(ports, "    ]");
    }
    for (std::int32_t c = 0; c < layout.numAudioOutputs; ++c, ++port) {
        open();
        audioPort(ports, "lv2:OutputPort", port, c, layout.numAudioOutputs, outputGroup.c_str());
        closeBlock(ports, "    ]");
    }
    for (std::int32_t i = 0; i < layout.numControls; ++i, ++port) {
        open();
        controlPort(ports, plugin.parameterInfo(i), port);
        closeBlock(ports, "    ]");
    }
    // A negative index in the layout means that the port does not exist. The layout's value is
    // only tested; the number written comes from the counter, so the order of these blocks has to
    // match the layout.
    if (layout.midiInput >= 0) {
        open();
        atomPort(ports, true, port++);
        closeBlock(ports, "    ]");
    }
    if (layout.midiOutput >= 0) {
        open();
        atomPort(ports, false, port++);
        closeBlock(ports, "    ]");
    }
    if (layout.latencyOutput >= 0) {
        open();
        latencyPort(ports, port++);
        closeBlock(ports, "    ]");
    }
    // With no ports, the description still ends in a separator, which closeBlock replaces by the
    // final full stop.
    if (port == 0) {
        closeBlock(out, ".\n");
    } else {
        out += ports + " .\n";
    }
    return out;
}

std::string presetsTtl(const Plugin& plugin) {
    if (plugin.numPrograms() == 0) return std::string();
    const std::string uri = pluginUri(plugin.descriptor());
    const std::vector<std::string> uris = presetUris(plugin);
    std::string out =
        "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (std::int32_t p = 0; p < plugin.numPrograms(); ++p) {
        const Preset& preset = plugin.preset(p);
        out += "\n<" + uris[static_cast<std::size_t>(p)] + ">\n";
        out += "    a pset:Preset ;\n";
        out += "    lv2:appliesTo <" + uri + "> ;\n";
        // Left without an ending, because what follows depends on the values: the first one
        // continues with a port list, and a preset without values gets only the full stop.
        out += "    rdfs:label " + quoted(preset.name);
        // A parameter named twice keeps the later value, as when the program is selected.
        std::vector<const Preset::Value*> values;
        for (const Preset::Value& value : preset.values) {
            // NaN is skipped before the comparison with the previous entry, so it can't displace a
            // usable value already given for the same parameter.
            if (std::isnan(value.plain)) continue;
            if (!values.empty() && values.back()->index == value.index) {
                values.back() = &value;
            } else {
                values.push_back(&value);
            }
        }
        for (std::size_t k = 0; k < values.size(); ++k) {
            const ParamInfo& info = plugin.parameterInfo(values[k]->index);
            const float low = info.minValue <= info.maxValue ? info.minValue : info.maxValue;
            const float high = info.minValue <= info.maxValue ? info.maxValue : info.minValue;
            // Limited to the same range controlPort writes, so a preset never asks for a value
            // outside its port's minimum and maximum.
            float value = values[k]->plain;
            if (value < low) value = low;
            if (value > high) value = high;
            out += k == 0 ? " ;\n    lv2:port [\n" : " , [\n";
            out += "        lv2:symbol " + quoted(info.id) + " ;\n";
            out += "        pset:value " + number(value) + "\n    ]";
        }
        out += " .\n";
    }
    return out;
}

}  // namespace lv2
}  // namespace mpc
