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

// A parameter's range as its display texts at normalized 0 and 1 show it.
struct ParameterRange {
    std::string lowText, highText;
    bool numeric = false;  // both texts are numbers
    double low = 0.0, high = 0.0;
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
    std::int32_t uniqueId() const { return plugin.effect()->uniqueID; }
    std::int32_t version() const { return plugin.effect()->version; }
    bool hasChunks() const;

    // "QUARN Crush by QUARN Audio, version 1000".
    std::string description();

    const std::vector<ParameterEntry>& parameters() const { return entries; }
    // Index of the parameter with that id, name (both case ignored) or index.
    int findParameter(const std::string& key) const;
    std::string displayText(int index);
    std::string unitText(int index);
    // Each parameter's value in its own unit: from our framework's state
    // chunk where the plug-in writes it, else the number its display text
    // shows; NaN where there is none.
    std::vector<double> plainValues();
    // The value is put back exactly afterwards.
    ParameterRange range(int index);
    // A number within the range, with the parameter's unit or none, goes to
    // effString2Parameter; so does a text that is no number (a choice's
    // name). Throws for anything else and when the plug-in refuses the text.
    void setFromText(int index, const std::string& text);
    // A number from 0 to 1, as it stands; throws for anything else.
    void setNormalized(int index, const std::string& text);

    // Program number from a number or a name (case ignored).
    int findProgram(const std::string& key);
    // The program of that name (case ignored), or -1.
    int programNamed(const std::string& name);
    void selectProgram(int number);
    int currentProgram();
    std::string programName(int number);
    // effSetProgramName for the current program; plug-ins may ignore it.
    void renameProgram(const std::string& name);

    // The program a preset file brought and the file; empty when none.
    // A bank fills the programs themselves; a program file, the current one.
    const std::string& loadedProgram() const { return presetProgram; }
    const std::string& loadedFrom() const { return presetSource; }
    bool loadedBank() const { return presetBank; }
    void noteLoadedProgram(const std::string& name, const std::string& source, bool bank = false) {
        presetProgram = name;
        presetSource = source;
        presetBank = bank;
    }

    std::vector<std::uint8_t> saveState();
    // `source` names the chunk in messages.
    void loadState(const std::vector<std::uint8_t>& chunk, const std::string& source);

private:
    host::LoadedPlugin plugin;
    std::string filePath;
    std::vector<ParameterEntry> entries;
    std::string presetProgram, presetSource;
    bool presetBank = false;
};

// One parameter record of our framework's state chunk ("MPCP").
struct ChunkRecord {
    std::string id;
    float plain = 0.0f;
};

// The records of our framework's state chunk, in record order; empty for
// any other chunk.
std::vector<ChunkRecord> chunkRecords(const std::vector<std::uint8_t>& chunk);

}  // namespace render
