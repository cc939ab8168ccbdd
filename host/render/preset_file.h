// VST 2 program (.fxp) and bank (.fxb) files: a 'CcnK' header and
// big-endian fields. Programs hold parameter values ('FxCk') or the
// plug-in's chunk ('FPCh'); banks hold programs ('FxBk') or a chunk ('FBCh').
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct PresetProgram {
    std::string name;           // at most 27 bytes are stored
    std::vector<float> values;  // normalized, one per parameter
};

struct PresetFile {
    bool bank = false;
    bool hasChunk = false;  // FPCh / FBCh; else FxCk / FxBk
    std::int32_t pluginId = 0;
    std::int32_t pluginVersion = 0;
    std::int32_t numParams = 0;       // programs only
    std::int32_t numPrograms = 0;     // banks only
    std::int32_t currentProgram = 0;  // banks only
    // A program file: one, with the name (and values without a chunk).
    // A bank of values: all its programs. A bank chunk: none.
    std::vector<PresetProgram> programs;
    std::vector<std::uint8_t> chunk;
};

constexpr std::size_t kPresetNameBytes = 28;  // NUL included

std::vector<std::uint8_t> encodePreset(const PresetFile& preset);
// Throws RenderError naming `source` when the bytes are no such file.
PresetFile decodePreset(const std::vector<std::uint8_t>& bytes, const std::string& source);

// True when the bytes begin as a program or bank file does.
bool looksLikePreset(const std::vector<std::uint8_t>& head);

// A unique id as its four characters where they are printable: 'QCrs'.
std::string idText(std::int32_t id);

}  // namespace render
