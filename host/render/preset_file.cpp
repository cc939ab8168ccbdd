/*
 * Turns a PresetFile into the bytes of a VST program or bank file and back. Writer appends
 * big-endian fields and fills in each record's size once its content is there; Reader moves
 * forward through the input and throws RenderError when a field would run past the end. The same
 * program record serves as a whole program file and as an element of a bank of parameter values,
 * while a chunk bank carries one opaque block instead. Nothing here touches the plug-in: ids,
 * value ranges and parameter counts are for the caller to match.
 */
#include "preset_file.h"

#include "render_error.h"

#include <cstring>

namespace render {
namespace {

// 65536, the highest count accepted for the parameters of a program and also for the programs of a
// bank.
constexpr std::size_t kMostPresetParams = 1 << 16;

// Packs four characters with the first in the highest byte, so the result equals what Reader::u32
// gives for the same four bytes: "CcnK" is 0x43636E4B. The text needs at least four characters.
std::int32_t fourCc(const char* text) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(
        static_cast<unsigned char>(text[0]) << 24 | static_cast<unsigned char>(text[1]) << 16 |
        static_cast<unsigned char>(text[2]) << 8 | static_cast<unsigned char>(text[3])));
}

// Appends to `bytes`, which is public so that writeProgram can note where its record starts and
// encodePreset can move the result out.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    void u32(std::uint32_t v) {
        // Highest byte first, whatever the machine's own order: 0x01020304 becomes 01 02 03 04.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    // Exactly four bytes, without the terminating zero.
    void tag(const char* text) { bytes.insert(bytes.end(), text, text + 4); }
    void f32(float v) {
        std::uint32_t raw = 0;
        // Copies the bit pattern, so the value survives exactly; 1.0f is written as 3F 80 00 00.
        std::memcpy(&raw, &v, sizeof raw);
        u32(raw);
    }
    void name(const std::string& text) {
        // Longer names are cut to leave room for at least one zero, and shorter ones are padded,
        // so the field has the same width for every name.
        const std::size_t n = std::min(text.size(), kPresetNameBytes - 1);
        bytes.insert(bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        bytes.insert(bytes.end(), kPresetNameBytes - n, 0);
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    void raw(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    // The byte size after the 'CcnK' field and the size field itself.
    void patchSize(std::size_t start) {
        // Call it last, when the record is complete. The 8 bytes left out are the tag and the size
        // field: a record of 100 bytes stores 92.
        const auto size = static_cast<std::uint32_t>(bytes.size() - start - 8);
        for (int i = 0; i < 4; ++i) bytes[start + 4 + static_cast<std::size_t>(i)] =
                                        static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
};

// Appends one program record at the current end of `out`. Its size is patched relative to `start`,
// so it works alone and inside a bank.
void writeProgram(Writer& out, const PresetFile& preset, const PresetProgram& program,
                  bool withChunk) {
    const std::size_t start = out.bytes.size();
    out.tag("CcnK");
    // Holds the place of the size until patchSize overwrites it.
    out.u32(0);
    out.tag(withChunk ? "FPCh" : "FxCk");
    out.i32(1);
    out.i32(preset.pluginId);
    out.i32(preset.pluginVersion);
    // With a chunk the values may be empty, so the count comes from the preset. Without one it
    // must equal the number of floats that follow, or a reader would lose its place.
    out.i32(withChunk ? preset.numParams : static_cast<std::int32_t>(program.values.size()));
    out.name(program.name);
    if (withChunk) {
        out.u32(static_cast<std::uint32_t>(preset.chunk.size()));
        out.raw(preset.chunk);
    } else {
        for (float v : program.values) out.f32(v);
    }
    out.patchSize(start);
}

// Keeps a reference to the data, which must outlive the reader. `at` never passes the end, since
// each read calls need() first; left() relies on that.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& data, const std::string& name)
        : bytes(data), source(name) {}

    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | bytes[at++];
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() {
        const std::uint32_t raw = u32();
        float v = 0.0f;
        std::memcpy(&v, &raw, sizeof v);
        return v;
    }
    std::string name() {
        need(kPresetNameBytes);
        const char* text = reinterpret_cast<const char*>(bytes.data() + at);
        at += kPresetNameBytes;
        // Stops at the first zero, or at the field's end when there is none, while `at` has
        // already moved over the whole field.
        return std::string(text, strnlen(text, kPresetNameBytes));
    }
    void skip(std::size_t n) {
        need(n);
        at += n;
    }
    std::vector<std::uint8_t> take(std::size_t n) {
        need(n);
        std::vector<std::uint8_t> out(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return out;
    }
    std::size_t left() const { return bytes.size() - at; }
    [[noreturn]] void fail(const std::string& why) const {
        throw RenderError("preset " + quoted(source) + " " + why);
    }

private:
    void need(std::size_t n) const {
        // Compares with the bytes remaining rather than computing at + n, which could wrap for a
        // huge n.
        if (bytes.size() - at < n) fail("is cut short");
    }

    const std::vector<std::uint8_t>& bytes;
    std::string source;
    std::size_t at = 0;
};

// The 'CcnK' header of a program or bank; returns the kind.
std::int32_t readHeader(Reader& in, std::size_t* end, std::size_t offset) {
    if (in.u32() != static_cast<std::uint32_t>(fourCc("CcnK"))) {
        in.fail("is no VST program or bank file (no 'CcnK' header)");
    }
    // The size counts what follows this field. It may be smaller than the rest of the data, as it
    // is for the programs within a bank.
    const std::uint32_t size = in.u32();
    if (size > in.left()) in.fail("is cut short");
    *end = offset + 8 + size;
    return in.i32();
}

// Continues right after the kind that readHeader returned. With `first` the record sets the
// preset's plug-in id and version; otherwise its id must agree with the bank's.
void readProgramBody(Reader& in, PresetFile& preset, std::int32_t kind, bool first) {
    in.i32();  // format version
    const std::int32_t id = in.i32();
    const std::int32_t version = in.i32();
    const std::int32_t numParams = in.i32();
    if (first) {
        preset.pluginId = id;
        preset.pluginVersion = version;
    } else if (id != preset.pluginId) {
        in.fail("mixes programs of different plug-ins");
    }
    // The negative test comes before the cast, which would turn -1 into a huge count.
    if (numParams < 0 || static_cast<std::size_t>(numParams) > kMostPresetParams) {
        in.fail("declares " + std::to_string(numParams) + " parameters");
    }
    preset.numParams = numParams;
    PresetProgram program;
    program.name = in.name();
    if (kind == fourCc("FPCh")) {
        preset.hasChunk = true;
        const std::uint32_t size = in.u32();
        if (size > in.left()) in.fail("is cut short");
        preset.chunk = in.take(size);
    } else {
        // Checked for the whole array before reading any of it: 100 parameters need 400 bytes.
        if (static_cast<std::size_t>(numParams) * 4 > in.left()) in.fail("is cut short");
        for (std::int32_t i = 0; i < numParams; ++i) program.values.push_back(in.f32());
    }
    preset.programs.push_back(program);
}

}  // namespace

// Shows the id as four characters when all are printable ASCII, else as a decimal number:
// 0x41424344 gives 'ABCD', 1 gives 1.
std::string idText(std::int32_t id) {
    const auto v = static_cast<std::uint32_t>(id);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((v >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e) return std::to_string(id);
        text += c;
    }
    return "'" + text + "'";
}

// Tests the leading tag only, so a true result does not promise that decodePreset will accept the
// data.
bool looksLikePreset(const std::vector<std::uint8_t>& head) {
    return head.size() >= 4 && std::memcmp(head.data(), "CcnK", 4) == 0;
}

// Uses the fields as given, so hasChunk and bank must agree with what the caller filled in. A
// program file without any program gets an empty name and no values.
std::vector<std::uint8_t> encodePreset(const PresetFile& preset) {
    Writer out;
    if (!preset.bank) {
        const PresetProgram empty;
        writeProgram(out, preset, preset.programs.empty() ? empty : preset.programs.front(),
                     preset.hasChunk);
        // `bytes` is a member, not a local variable, so without std::move it would be copied.
        return std::move(out.bytes);
    }
    out.tag("CcnK");
    out.u32(0);
    out.tag(preset.hasChunk ? "FBCh" : "FxBk");
    out.i32(2);  // the version that stores the current program
    out.i32(preset.pluginId);
    out.i32(preset.pluginVersion);
    // A chunk bank lists no programs, so the plug-in's own count is written; otherwise the count
    // must match the records that follow.
    out.i32(preset.hasChunk ? preset.numPrograms
                            : static_cast<std::int32_t>(preset.programs.size()));
    out.i32(preset.currentProgram);
    // Together with the four bytes of the current program this makes 128, the block decodePreset
    // skips whole in version 1.
    out.zeros(124);
    if (preset.hasChunk) {
        out.u32(static_cast<std::uint32_t>(preset.chunk.size()));
        out.raw(preset.chunk);
    } else {
        // Each record patches its own size; the bank's size, at offset 0, can be set only after
        // the last one.
        for (const PresetProgram& program : preset.programs) writeProgram(out, preset, program, false);
    }
    out.patchSize(0);
    return std::move(out.bytes);
}

// A program file yields exactly one program and a chunk bank none, so callers must not take
// front() of a bank unchecked. Bytes after the last record read are ignored.
PresetFile decodePreset(const std::vector<std::uint8_t>& bytes, const std::string& source) {
    Reader in(bytes, source);
    PresetFile preset;
    std::size_t end = 0;
    const std::int32_t kind = readHeader(in, &end, 0);
    if (kind == fourCc("FxCk") || kind == fourCc("FPCh")) {
        readProgramBody(in, preset, kind, true);
        return preset;
    }
    if (kind != fourCc("FxBk") && kind != fourCc("FBCh")) {
        in.fail("holds neither a program ('FxCk', 'FPCh') nor a bank ('FxBk', 'FBCh')");
    }
    preset.bank = true;
    const std::int32_t version = in.i32();
    preset.pluginId = in.i32();
    preset.pluginVersion = in.i32();
    const std::int32_t numPrograms = in.i32();
    preset.numPrograms = numPrograms;
    // Version 1 stores no current program, so 0 stands in and the reserved block is four bytes
    // longer.
    preset.currentProgram = version >= 2 ? in.i32() : 0;
    in.skip(version >= 2 ? 124 : 128);
    if (numPrograms < 0 || static_cast<std::size_t>(numPrograms) > kMostPresetParams) {
        in.fail("declares " + std::to_string(numPrograms) + " programs");
    }
    if (kind == fourCc("FBCh")) {
        preset.hasChunk = true;
        const std::uint32_t size = in.u32();
        if (size > in.left()) in.fail("is cut short");
        preset.chunk = in.take(size);
        return preset;
    }
    // Records lie back to back; each starts where the body of the one before it ended.
    for (std::int32_t p = 0; p < numPrograms; ++p) {
        std::size_t programEnd = 0;
        const std::size_t offset = bytes.size() - in.left();
        const std::int32_t programKind = readHeader(in, &programEnd, offset);
        if (programKind != fourCc("FxCk")) in.fail("holds a program that is no 'FxCk'");
        const std::int32_t id = preset.pluginId;
        readProgramBody(in, preset, programKind, false);
        preset.pluginId = id;
    }
    return preset;
}

}  // namespace render
