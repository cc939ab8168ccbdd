// Audio files through libsndfile: reading as float, writing with exact
// integer scaling, and the choice of the output format.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace render {

class SoundReader {
public:
    // Throws RenderError when the file is missing or no audio file libsndfile reads.
    explicit SoundReader(const std::string& path);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    const SF_INFO& info() const { return fileInfo; }
    int channels() const { return fileInfo.channels; }
    // Reads up to `frames` interleaved frames; 0 at the end. Throws on read errors.
    sf_count_t read(float* interleaved, sf_count_t frames);

private:
    std::string path;
    SNDFILE* file = nullptr;
    SF_INFO fileInfo{};
};

class SoundWriter {
public:
    // Writes a new file of `format` into `fd`, which stays the caller's.
    // `path` names the file in messages.
    SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    // Writes interleaved frames. Integer formats get full scale as 2^(bits-1)
    // per unit, the inverse of reading, with clipping; float formats take the
    // values as they are. Throws on write errors.
    void write(const float* interleaved, sf_count_t frames);
    // Completes the file (headers); throws on failure.
    void finish();

private:
    std::string path;
    SNDFILE* file = nullptr;
    int channels = 0;
    float scale = 0.0f;  // 0: libsndfile converts
    float lowest = 0.0f, highest = 0.0f;
    std::vector<float> scaled;
};

// The --format names, in the order --help lists them.
std::vector<std::string> formatNames();

// The output format: `option` when given (a --format name), else the
// input's, with the container of `outputPath`'s extension when that names
// another one. Throws RenderError when the result cannot hold the audio.
int chooseOutputFormat(int inputFormat, const std::string& option, const std::string& outputPath,
                       int channels, int sampleRate);

// "WAV (Microsoft), Signed 16 bit PCM" and the like.
std::string describeFormat(int format);

}  // namespace render
