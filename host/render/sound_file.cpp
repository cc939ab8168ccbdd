/*
 * Reads and writes audio through libsndfile and settles which format an output gets. SoundReader
 * opens a path or standard input and delivers interleaved floats; SoundWriter sends them to an
 * open descriptor, with its own scaling, dither and clipping for integer formats. A writer is used
 * in the order setTags, write, finish, and finish reports errors that show up only at the end. A
 * format is a libsndfile integer of container and subtype bits, chosen from --format, the output's
 * extension and the input before a writer is made.
 */
#include "sound_file.h"

#include "render_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace render {
namespace {

struct NamedFormat {
    std::string name;
    int format;
};

// The type has no subtype bits, so namedFormats() can combine it with each sample encoding.
struct Container {
    const char* name;  // in --format names
    int type;
};

constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV}, {"aiff", SF_FORMAT_AIFF}, {"caf", SF_FORMAT_CAF},
    {"w64", SF_FORMAT_W64}, {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU},
};

// wav16 ... au32f, flac16, flac24, vorbis, opus.
const std::vector<NamedFormat>& namedFormats() {
    // Built on first use. C++ runs the initializer of a local static once, even when several
    // render threads arrive together.
    static const std::vector<NamedFormat> formats = [] {
        std::vector<NamedFormat> all;
        // Six containers with four encodings each give 24 names; the four added below do not
        // follow that pattern.
        for (const Container& c : kContainers) {
            const std::string name = c.name;
            all.push_back({name + "16", c.type | SF_FORMAT_PCM_16});
            all.push_back({name + "24", c.type | SF_FORMAT_PCM_24});
            all.push_back({name + "32", c.type | SF_FORMAT_PCM_32});
            all.push_back({name + "32f", c.type | SF_FORMAT_FLOAT});
        }
        all.push_back({"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16});
        all.push_back({"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24});
        all.push_back({"vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS});
        all.push_back({"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS});
        return all;
    }();
    return formats;
}

// libsndfile's message for `file` (null: the last open), on one line.
std::string libraryError(SNDFILE* file) {
    // Trailing dots and blanks go as well, so the text can end or continue a sentence of ours.
    std::string text = sf_strerror(file);
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

std::string lowercase(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 can have; hence the
    // cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension of the file name in `path`, lower case; empty for none.
std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot in a folder name or at the start of the file name marks no extension: "a.b/take" and
    // "dir/.wav" give none, "dir/Take.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return "";
    }
    return lowercase(path.substr(dot + 1));
}

// Looks up a container or a subtype alone, so callers mask off the other half of a full format.
std::string formatInfoName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return "format 0x" + std::to_string(format);
    }
    return info.name;
}

// Asks libsndfile about the combination of format, channels and rate without opening a file.
bool formatUsable(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) != 0;
}

// Full scale of the integer PCM subtypes; 0 for the others.
float integerScale(int format) {
    // Half the integer range, 2^(bits-1): 24 bits give 8388608. SoundWriter takes 0 as the sign to
    // leave the samples unscaled.
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 128.0f;
        case SF_FORMAT_PCM_16:
            return 32768.0f;
        case SF_FORMAT_PCM_24:
            return 8388608.0f;
        case SF_FORMAT_PCM_32:
            return 2147483648.0f;
        default:
            return 0.0f;
    }
}

// Containers that store only some sample rates. libsndfile refuses the
// others only when the file is opened, in words that do not say what to do.
struct RateLimit {
    int format;         // container, or container and subtype
    const char* name;
    std::vector<int> rates;  // the rates it stores; empty: any up to `most`
    int most;
};

const std::vector<RateLimit>& rateLimits() {
    static const std::vector<RateLimit> limits{
        {SF_FORMAT_OGG | SF_FORMAT_OPUS, "Opus", {8000, 12000, 16000, 24000, 48000}, 48000},
        {SF_FORMAT_FLAC, "FLAC", {}, 655350},
    };
    return limits;
}

// Throws when `format` cannot store `sampleRate`, naming the rates it takes
// and how to convert the input to one of them.
void checkRate(int format, int sampleRate) {
    // The first entry that applies decides. A format that none applies to passes.
    for (const RateLimit& limit : rateLimits()) {
        // An entry with a subtype must match the whole format, so the Opus limits leave Vorbis
        // alone. An entry without one covers its container: the FLAC limit holds for 16 and 24
        // bits.
        const bool applies = (limit.format & SF_FORMAT_SUBMASK) != 0
                                 ? format == limit.format
                                 : (format & SF_FORMAT_TYPEMASK) == limit.format;
        if (!applies) continue;
        std::string takes;
        int convertTo = 0;
        if (limit.rates.empty()) {
            if (sampleRate <= limit.most) return;
            takes = "at most " + std::to_string(limit.most) + " Hz";
            // Halved until it fits, which keeps the conversion ratio simple: 768000 Hz suggests
            // 384000.
            convertTo = sampleRate;
            while (convertTo > limit.most) convertTo /= 2;
        } else {
            if (std::find(limit.rates.begin(), limit.rates.end(), sampleRate) != limit.rates.end()) {
                return;
            }
            for (std::size_t i = 0; i < limit.rates.size(); ++i) {
                takes += (i == 0 ? "" : i + 1 == limit.rates.size() ? " and " : ", ") +
                         std::to_string(limit.rates[i]);
                // Takes the lowest stored rate not below the input's, so no high frequencies are
                // lost: 44100 suggests 48000. This relies on the rates being listed in ascending
                // order.
                if (convertTo == 0 && limit.rates[i] >= sampleRate) convertTo = limit.rates[i];
            }
            takes = "only " + takes + " Hz";
            // The input is above every stored rate, so the highest one is the closest.
            if (convertTo == 0) convertTo = limit.rates.back();
        }
        throw RenderError(std::string(limit.name) + " stores " + takes + ", not " +
                          std::to_string(sampleRate) + " Hz: convert the input first (sox in.wav -r " +
                          std::to_string(convertTo) + " out.wav) or choose another --format");
    }
}

bool isLossy(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS;
}

}  // namespace

// --- Reading ---------------------------------------------------------------------

SoundReader::SoundReader(const std::string& filePath) : path(filePath) {
    if (path == "-") {
        // SF_FALSE leaves the descriptor open when the sound file is closed.
        file = sf_open_fd(STDIN_FILENO, SFM_READ, &fileInfo, SF_FALSE);
        if (file == nullptr) {
            throw RenderError("cannot read standard input: " + libraryError(nullptr));
        }
        if (fileInfo.channels < 1 || fileInfo.samplerate < 1) {
            // The destructor does not run for an object whose constructor throws, so the file has
            // to be closed here.
            sf_close(file);
            file = nullptr;
            throw RenderError("cannot read standard input: no audio in it");
        }
        return;
    }
    struct stat status {};
    // Asked before libsndfile so that errno can give the reason, such as a missing file, and a
    // folder can get a message of its own.
    if (::stat(path.c_str(), &status) != 0) {
        throw RenderError("cannot read " + quoted(path) + ": " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode))
        throw RenderError("cannot read " + quoted(path) + ": it is a folder");
    file = sf_open(path.c_str(), SFM_READ, &fileInfo);
    if (file == nullptr) {
        throw RenderError("cannot read " + quoted(path) + ": " + libraryError(nullptr));
    }
    if (fileInfo.channels < 1 || fileInfo.samplerate < 1) {
        sf_close(file);
        file = nullptr;
        throw RenderError("cannot read " + quoted(path) + ": no audio in it");
    }
}

SoundReader::~SoundReader() {
    if (file != nullptr) sf_close(file);
}

sf_count_t SoundReader::read(float* interleaved, sf_count_t frames) {
    const sf_count_t got = sf_readf_float(file, interleaved, frames);
    // A short count alone is just the end of the audio; only with an error set is it a failure.
    if (got < frames && sf_error(file) != SF_ERR_NO_ERROR) {
        throw RenderError("cannot read " + quoted(path) + ": " + libraryError(file));
    }
    // Callers take 0 as the end and stop their loops on it, so a negative count must not reach
    // them.
    return got < 0 ? 0 : got;
}

std::vector<Tag> SoundReader::tags() const {
    std::vector<Tag> found;
    // Goes through every kind of string libsndfile knows and keeps the kind with the text, so
    // setTags can store it under the same kind.
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        const char* value = sf_get_string(file, kind);
        if (value != nullptr && *value != '\0') found.push_back({kind, value});
    }
    return found;
}

// --- Writing ---------------------------------------------------------------------

SoundWriter::SoundWriter(int fd, const std::string& filePath, int format, int channelCount,
                         int sampleRate, bool withDither)
    : path(filePath), channels(channelCount) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    // The descriptor stays the caller's: with SF_FALSE it is still open after finish().
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        throw RenderError("cannot write " + quoted(path) + ": " + libraryError(nullptr));
    }
    scale = integerScale(format);
    // Dither is measured in steps of the integer format, so a format without such a scale has
    // nothing to apply it to.
    if (withDither && scale == 0.0f) {
        sf_close(file);
        file = nullptr;
        throw RenderError("--dither needs an integer output format, not " +
                          describeFormat(format));
    }
    dither = withDither;
    if (scale > 0.0f) {
        // Raw integer values: full scale is 2^(bits-1) both ways, as reading
        // divides by it; libsndfile's own float conversion would multiply by
        // 2^(bits-1) - 1 and so not give back what it read.
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        lowest = -scale;
        // The largest value that fits: 32767 for 16 bits. A float has 24 bits of precision, so for
        // 32 bits scale - 1 would round back up to full scale; the next float below, 2147483520,
        // is used instead.
        highest = scale > 16777216.0f ? std::nextafter(scale, 0.0f) : scale - 1.0f;
    } else {
        // These formats get their samples unscaled, and write() adds nothing to clippedSamples for
        // them.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

// finish() sets file to null, so this closes only a writer given up before that, as when an
// exception ends the render.
SoundWriter::~SoundWriter() {
    if (file != nullptr) sf_close(file);
}

void SoundWriter::setTags(const std::vector<Tag>& tags) {
    // Containers without a place for a kind of tag refuse it; the audio matters more.
    for (const Tag& tag : tags) sf_set_string(file, tag.kind, tag.value.c_str());
}

// Uniform in [-0.5, 0.5); a fixed seed keeps renders repeatable.
float SoundWriter::uniformNoise() {
    noiseState = noiseState * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the top 24 of 64 bits: the low bits of such a generator repeat after short
    // periods, and 24 bits fit a float exactly. 0 becomes -0.5, and 16777215 ends just below 0.5.
    return static_cast<float>(noiseState >> 40) / 16777216.0f - 0.5f;
}

// Integer formats go through the scaled copy, so the caller's buffer is left as it was; others
// pass straight to libsndfile.
void SoundWriter::write(const float* interleaved, sf_count_t frames) {
    const float* data = interleaved;
    if (scale > 0.0f) {
        const std::size_t count =
            static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
        // Only grows, so blocks of equal size allocate once.
        if (scaled.size() < count) scaled.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            float v = interleaved[i] * scale;
            if (dither) v += uniformNoise() + uniformNoise();  // triangular, +-1 step
            // Judged after scaling and dither. At 16 bits without dither, 1.0 becomes 32768, is
            // cut to 32767 and counted, while -1.0 becomes -32768, which fits.
            if (v > highest) {
                v = highest;
                ++clippedSamples;
            } else if (v < lowest) {
                v = lowest;
                ++clippedSamples;
            } else if (v != v) {
                // Only NaN differs from itself, and it passes both comparisons above. It is
                // written as silence and not counted as clipped.
                v = 0.0f;
            }
            scaled[i] = v;
        }
        data = scaled.data();
    }
    if (sf_writef_float(file, data, frames) != frames) {
        throw RenderError("cannot write " + quoted(path) + ": " + libraryError(file));
    }
}

// To be called once, after the last write. Without it, errors that appear while closing would go
// unnoticed, since the destructor ignores the result of sf_close.
void SoundWriter::finish() {
    SNDFILE* done = file;
    // Cleared before anything can throw, so the destructor does not close the file a second time.
    file = nullptr;
    sf_write_sync(done);
    const int error = sf_error(done);
    // Fetched before sf_close, which frees the handle the message comes from.
    const std::string why = libraryError(done);
    if (sf_close(done) != 0 || error != SF_ERR_NO_ERROR) {
        throw RenderError("cannot write " + quoted(path) + ": " + why);
    }
}

// --- Formats ---------------------------------------------------------------------

std::vector<std::string> formatNames() {
    std::vector<std::string> names;
    for (const NamedFormat& f : namedFormats()) names.push_back(f.name);
    return names;
}

std::string describeFormat(int format) {
    return formatInfoName(format & SF_FORMAT_TYPEMASK) + ", " +
           formatInfoName(format & SF_FORMAT_SUBMASK);
}

// Returns 0 for an unknown extension. Only .opus also fixes the subtype, so callers mask the
// result before comparing containers.
int containerOfExtension(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext == "wav" || ext == "wave") return SF_FORMAT_WAV;
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return SF_FORMAT_AIFF;
    if (ext == "flac") return SF_FORMAT_FLAC;
    if (ext == "ogg" || ext == "oga") return SF_FORMAT_OGG;
    if (ext == "opus") return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (ext == "caf") return SF_FORMAT_CAF;
    if (ext == "w64") return SF_FORMAT_W64;
    if (ext == "rf64") return SF_FORMAT_RF64;
    if (ext == "au" || ext == "snd") return SF_FORMAT_AU;
    return 0;
}

// With --format, the named format counts and a known extension must agree with it. Otherwise the
// extension gives the container and the input the encoding: a 24-bit WAV written to .flac becomes
// 24-bit FLAC.
int chooseOutputFormat(int inputFormat, const std::string& option, const std::string& outputPath,
                       int channels, int sampleRate) {
    const int named = containerOfExtension(outputPath);
    const int container = named & SF_FORMAT_TYPEMASK;
    int format = 0;
    if (!option.empty()) {
        const std::string wanted = lowercase(option);
        for (const NamedFormat& f : namedFormats()) {
            if (wanted == f.name) format = f.format;
        }
        if (format == 0) {
            std::string names;
            for (const NamedFormat& f : namedFormats()) names += (names.empty() ? "" : " ") + f.name;
            throw usageError("unknown --format " + quoted(option) + " (known: " + names + ")");
        }
        const int namedSubtype = named & SF_FORMAT_SUBMASK;
        // An unknown extension agrees with everything. "x.ogg" takes vorbis or opus, but "x.opus"
        // with vorbis is refused because that extension names the codec too.
        if (container != 0 && (container != (format & SF_FORMAT_TYPEMASK) ||
                               (namedSubtype != 0 && namedSubtype != (format & SF_FORMAT_SUBMASK)))) {
            throw usageError("--format " + option + " writes " +
                             formatInfoName(format & SF_FORMAT_TYPEMASK) + ", but " +
                             quoted(outputPath) + " names " + formatInfoName(container) +
                             "; make them agree");
        }
    } else if (container == 0) {
        throw usageError("cannot tell the format of OUTPUT " + quoted(outputPath) +
                         " from its extension; name one with --format");
    } else if (container == SF_FORMAT_OGG) {
        // ".opus" means Opus whatever the input is; ".ogg" names no codec, so it takes over the
        // format of an Ogg input and is refused for other inputs.
        format = named & SF_FORMAT_SUBMASK ? named : inputFormat;
        if ((inputFormat & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG && !(named & SF_FORMAT_SUBMASK)) {
            throw RenderError("Ogg holds only lossy audio: " + quoted(outputPath) +
                              " needs --format vorbis or --format opus");
        }
    } else {
        // Later assignments override earlier ones: the input's encoding is the default, a Vorbis
        // or Opus input becomes 32-bit float, and an unchanged container takes the input's format
        // whole, byte order included.
        format = container | (inputFormat & SF_FORMAT_SUBMASK);
        if (isLossy(inputFormat)) format = container | SF_FORMAT_FLOAT;
        // Another container: the samples stay, the byte order is its own.
        if (container == (inputFormat & SF_FORMAT_TYPEMASK)) format = inputFormat;
    }
    // Comes before the general check because it can name the rates that work, while formatUsable
    // only says yes or no.
    checkRate(format, sampleRate);
    if (!formatUsable(format, channels, sampleRate)) {
        throw RenderError("cannot write " + quoted(outputPath) + " as " + describeFormat(format) +
                          " at " + std::to_string(sampleRate) +
                          " Hz; choose another with --format");
    }
    return format;
}

std::string extensionForFormat(const std::string& option, const std::string& name) {
    const std::string wanted = lowercase(option);
    int format = 0;
    for (const NamedFormat& f : namedFormats()) {
        if (wanted == f.name) format = f.format;
    }
    const std::size_t dot = name.find_last_of('.');
    const std::string kept = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    const int named = containerOfExtension(name);
    // The extension stays where it already fits: "take.aifc" with aiff16 keeps ".aifc" and
    // "take.ogg" with opus keeps ".ogg", but "take.opus" with vorbis becomes ".ogg".
    if (format == 0 || (named != 0 && (named & SF_FORMAT_TYPEMASK) == (format & SF_FORMAT_TYPEMASK) &&
                        ((named & SF_FORMAT_SUBMASK) == 0 ||
                         (named & SF_FORMAT_SUBMASK) == (format & SF_FORMAT_SUBMASK)))) {
        return kept;  // an unknown --format is refused when the file is rendered
    }
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: return ".wav";
        case SF_FORMAT_AIFF: return ".aiff";
        case SF_FORMAT_CAF: return ".caf";
        case SF_FORMAT_W64: return ".w64";
        case SF_FORMAT_RF64: return ".rf64";
        case SF_FORMAT_AU: return ".au";
        case SF_FORMAT_FLAC: return ".flac";
        default: return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? ".opus" : ".ogg";
    }
}

int demoFormatFor(const std::string& path, int channels, int sampleRate) {
    const int named = containerOfExtension(path);
    if (named == 0) {
        throw usageError("cannot tell the format of " + quoted(path) +
                         " from its extension (.wav, .flac, .aiff, ...)");
    }
    if ((named & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
        // An extension that names no codec, such as .ogg, gets Vorbis. Ogg is handled apart
        // because it takes none of the subtypes tried below.
        const int format = (named & SF_FORMAT_SUBMASK) != 0 ? named : SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        checkRate(format, sampleRate);
        return format;
    }
    // The first encoding the container accepts wins. WAV takes float; FLAC stores no float and
    // gets 24 bits.
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}) {
        if (formatUsable(named | subtype, channels, sampleRate)) return named | subtype;
    }
    throw RenderError("cannot write " + quoted(path) + " as " + formatInfoName(named));
}

}  // namespace render
