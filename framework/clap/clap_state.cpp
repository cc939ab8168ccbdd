// The state extension: the core's state chunk through CLAP's streams.
#include "clap_instance.h"
#include "host_entry.h"

#include <cstdint>
#include <vector>

namespace mpc::clapbind {
namespace {

using namespace clap;

// Longest state the binding reads; a longer stream is refused.
constexpr std::size_t kMaxStateBytes = std::size_t{16} << 20;
// A stream that makes no progress this many times in a row has failed.
constexpr int kMaxStalls = 64;

bool stateSave(const clap_plugin_t* p, const clap_ostream_t* stream) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr || stream == nullptr || stream->write == nullptr) return false;
    try {
        const std::vector<std::uint8_t>& chunk = instance->plugin->saveState();
        std::size_t done = 0;
        int stalls = 0;
        while (done < chunk.size()) {
            const std::uint64_t left = chunk.size() - done;
            const std::int64_t written = stream->write(stream, chunk.data() + done, left);
            if (written < 0 || static_cast<std::uint64_t>(written) > left) return false;
            if (written == 0) {
                if (++stalls >= kMaxStalls) return false;
                continue;
            }
            stalls = 0;
            done += static_cast<std::size_t>(written);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool stateLoad(const clap_plugin_t* p, const clap_istream_t* stream) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr || stream == nullptr || stream->read == nullptr) return false;
    try {
        std::vector<std::uint8_t>& bytes = instance->loadBuffer;
        bytes.clear();
        std::uint8_t piece[4096];
        for (;;) {
            const std::int64_t got = stream->read(stream, piece, sizeof piece);
            if (got < 0 || static_cast<std::uint64_t>(got) > sizeof piece) return false;
            if (got == 0) break;  // end of stream
            if (bytes.size() + static_cast<std::size_t>(got) > kMaxStateBytes) return false;
            bytes.insert(bytes.end(), piece, piece + got);
        }
        // The core checks the whole chunk before it applies anything.
        return instance->plugin->loadState(bytes.data(), bytes.size());
    } catch (...) {
        return false;
    }
}

}  // namespace

const clap_plugin_state_t kStateExtension = {hostEntry<&stateSave>, hostEntry<&stateLoad>};

}  // namespace mpc::clapbind
