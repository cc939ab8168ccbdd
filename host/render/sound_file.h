// Audio files through libsndfile: reading as float, writing with exact
// integer scaling, and the choice of the output format.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace render {

// A text libsndfile keeps with the audio: SF_STR_TITLE and the like.
struct Tag {
    int kind;
    std::string value;
};

class SoundReader {
public:
    // Throws RenderError when the file is missing or no audio file libsndfile
    // reads; "-" reads standard input.
    explicit SoundReader(const std::string& path);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    const SF_INFO& info() const { return fileInfo; }
    int channels() const { return fileInfo.channels; }
    // Reads up to `frames` interleaved frames; 0 at the end. Throws on read errors.
    sf_count_t read(float* interleaved, sf_count_t frames);
    // The tags of the file, in libsndfile's order.
    std::vector<Tag> tags() const;

private:
    std::string path;
    SNDFILE* file = nullptr;
    SF_INFO fileInfo{};
};

class SoundWriter {
public:
    // Writes a new file of `format` into `fd`, which stays the caller's.
    // `path` names the file in messages. `dither`: TPDF noise of one step
    // before rounding; refused for formats other than integer PCM.
    SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate,
                bool dither = false);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    // Writes interleaved frames. Integer formats get full scale as 2^(bits-1)
    // per unit, the inverse of reading, with clipping; float formats take the
    // values as they are. Throws on write errors.
    void write(const float* interleaved, sf_count_t frames);
    // Before the first write: the tags the container has room for.
    void setTags(const std::vector<Tag>& tags);
    // Samples clipped to an integer format's full scale so far.
    long long clipped() const { return clippedSamples; }
    // Completes the file (headers); throws on failure.
    void finish();

private:
    float uniformNoise();

    std::string path;
    SNDFILE* file = nullptr;
    int channels = 0;
    bool dither = false;
    unsigned long long noiseState = 0x9e3779b97f4a7c15ull;
    long long clippedSamples = 0;
    float scale = 0.0f;  // 0: libsndfile converts
    float lowest = 0.0f, highest = 0.0f;
    std::vector<float> scaled;
};

// The --format names, in the order --help lists them.
std::vector<std::string> formatNames();

// The container (SF_FORMAT_TYPEMASK bits, with the subtype where the
// extension names one, as .opus does) of the extension of `path`; 0 for none.
int containerOfExtension(const std::string& path);

// The output format: `option` when given (a --format name, which must agree
// with the extension's container), else the input's samples in the container
// of `outputPath`'s extension. Throws RenderError when the extension names no
// container, or the result cannot hold the audio.
int chooseOutputFormat(int inputFormat, const std::string& option, const std::string& outputPath,
                       int channels, int sampleRate);

// The extension a batch output of `name` gets: its own, unless the
// --format `option` names another container.
std::string extensionForFormat(const std::string& option, const std::string& name);

// The demo signal's format for `path`: float where the container holds it,
// else 24 or 16-bit PCM; throws for an unknown extension.
int demoFormatFor(const std::string& path, int channels, int sampleRate);

// "WAV (Microsoft), Signed 16 bit PCM" and the like.
std::string describeFormat(int format);

}  // namespace render
