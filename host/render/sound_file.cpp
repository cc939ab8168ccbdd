#include "sound_file.h"

#include "render_error.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace render {
namespace {

struct NamedFormat {
    const char* name;
    int format;
};

constexpr NamedFormat kFormats[] = {
    {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"wav32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},   {"wav32f", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"aiff32f", SF_FORMAT_AIFF | SF_FORMAT_FLOAT}, {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
};

// libsndfile's message for `file` (null: the last open), on one line.
std::string libraryError(SNDFILE* file) {
    std::string text = sf_strerror(file);
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The container an extension names; 0 for none we switch to.
int containerOfExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    const std::string ext = lowercase(path.substr(dot + 1));
    if (ext == "wav") return SF_FORMAT_WAV;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF;
    if (ext == "flac") return SF_FORMAT_FLAC;
    return 0;
}

std::string formatInfoName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return "format 0x" + std::to_string(format);
    }
    return info.name;
}

bool formatUsable(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) != 0;
}

// Full scale of the integer PCM subtypes; 0 for the others.
float integerScale(int format) {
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

}  // namespace

// --- Reading ---------------------------------------------------------------------

SoundReader::SoundReader(const std::string& filePath) : path(filePath) {
    struct stat status {};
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
    if (got < frames && sf_error(file) != SF_ERR_NO_ERROR) {
        throw RenderError("cannot read " + quoted(path) + ": " + libraryError(file));
    }
    return got < 0 ? 0 : got;
}

// --- Writing ---------------------------------------------------------------------

SoundWriter::SoundWriter(int fd, const std::string& filePath, int format, int channelCount,
                         int sampleRate)
    : path(filePath), channels(channelCount) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        throw RenderError("cannot write " + quoted(path) + ": " + libraryError(nullptr));
    }
    scale = integerScale(format);
    if (scale > 0.0f) {
        // Raw integer values: full scale is 2^(bits-1) both ways, as reading
        // divides by it; libsndfile's own float conversion would multiply by
        // 2^(bits-1) - 1 and so not give back what it read.
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        lowest = -scale;
        highest = scale > 16777216.0f ? std::nextafter(scale, 0.0f) : scale - 1.0f;
    } else {
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

SoundWriter::~SoundWriter() {
    if (file != nullptr) sf_close(file);
}

void SoundWriter::write(const float* interleaved, sf_count_t frames) {
    const float* data = interleaved;
    if (scale > 0.0f) {
        const std::size_t count =
            static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
        if (scaled.size() < count) scaled.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const float v = interleaved[i] * scale;
            scaled[i] = v >= highest ? highest : v <= lowest ? lowest : v == v ? v : 0.0f;
        }
        data = scaled.data();
    }
    if (sf_writef_float(file, data, frames) != frames) {
        throw RenderError("cannot write " + quoted(path) + ": " + libraryError(file));
    }
}

void SoundWriter::finish() {
    SNDFILE* done = file;
    file = nullptr;
    sf_write_sync(done);
    const int error = sf_error(done);
    const std::string why = libraryError(done);
    if (sf_close(done) != 0 || error != SF_ERR_NO_ERROR) {
        throw RenderError("cannot write " + quoted(path) + ": " + why);
    }
}

// --- Formats ---------------------------------------------------------------------

std::vector<std::string> formatNames() {
    std::vector<std::string> names;
    for (const NamedFormat& f : kFormats) names.emplace_back(f.name);
    return names;
}

std::string describeFormat(int format) {
    return formatInfoName(format & SF_FORMAT_TYPEMASK) + ", " +
           formatInfoName(format & SF_FORMAT_SUBMASK);
}

int chooseOutputFormat(int inputFormat, const std::string& option, const std::string& outputPath,
                       int channels, int sampleRate) {
    int format = 0;
    if (!option.empty()) {
        const std::string wanted = lowercase(option);
        for (const NamedFormat& f : kFormats) {
            if (wanted == f.name) format = f.format;
        }
        if (format == 0) {
            std::string names;
            for (const NamedFormat& f : kFormats)
                names += std::string(names.empty() ? "" : " ") + f.name;
            throw usageError("unknown --format " + quoted(option) + " (known: " + names + ")");
        }
    } else {
        format = inputFormat;
        const int container = containerOfExtension(outputPath);
        if (container != 0 && container != (inputFormat & SF_FORMAT_TYPEMASK)) {
            // Another container: the samples stay, the byte order is its own.
            format = container | (inputFormat & SF_FORMAT_SUBMASK);
        }
    }
    if (!formatUsable(format, channels, sampleRate)) {
        throw RenderError("cannot write " + quoted(outputPath) + " as " + describeFormat(format) +
                          " at " + std::to_string(sampleRate) +
                          " Hz; choose another with --format");
    }
    return format;
}

}  // namespace render
