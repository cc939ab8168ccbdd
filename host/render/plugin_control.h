// What crush-render asks of a plug-in, on top of vsthost: loading with
// checks, parameters by id, name or index, programs by name or number,
// text entry, state chunks. Every refusal throws RenderError.
#pragma once

#include "vst_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct ParameterEntry {
    std::string id;  // from the state chunk when the plug-in writes ours; else empty
    std::string name;
};

class PluginControl {
public:
    // Loads one instance of the plug-in file; throws when it is none we can drive.
    explicit PluginControl(const std::string& path);
    ~PluginControl();
    PluginControl(const PluginControl&) = delete;
    PluginControl& operator=(const PluginControl&) = delete;

    host::LoadedPlugin& host() { return plugin; }
    const std::string& path() const { return filePath; }
    int numInputs() const { return plugin.effect()->numInputs; }
    int numOutputs() const { return plugin.effect()->numOutputs; }
    int numParameters() const { return plugin.effect()->numParams; }
    int numPrograms() const { return plugin.effect()->numPrograms; }

    // "QUARN Crush by QUARN Audio, version 1000".
    std::string description();

    const std::vector<ParameterEntry>& parameters() const { return entries; }
    // Index of the parameter with that id, name (both case ignored) or index.
    int findParameter(const std::string& key) const;
    std::string displayText(int index);
    std::string unitText(int index);
    // effString2Parameter; throws when the plug-in refuses the text.
    void setFromText(int index, const std::string& text);

    // Program number from a number or a name (case ignored).
    int findProgram(const std::string& key);
    void selectProgram(int number);
    int currentProgram();
    std::string programName(int number);

    std::vector<std::uint8_t> saveState();
    // `source` names the chunk in messages.
    void loadState(const std::vector<std::uint8_t>& chunk, const std::string& source);

private:
    host::LoadedPlugin plugin;
    std::string filePath;
    std::vector<ParameterEntry> entries;
};

// Parameter ids as our framework's state chunk ("MPCP") lists them, in
// record order; empty for any other chunk.
std::vector<std::string> chunkParameterIds(const std::vector<std::uint8_t>& chunk);

}  // namespace render
