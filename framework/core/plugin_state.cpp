// The state chunk (layout and reader: state_chunk.h).
#include "fp_bits.h"
#include "plugin.h"
#include "state_chunk.h"

#include <cmath>
#include <string_view>

namespace mpc {

using chunk::putF32;
using chunk::putU32;

// Saving writes each parameter under its id, as plain and normalized value, followed by the
// effect's own bytes; loading finds parameters by id, so their order may change between the two.
// The returned reference is to chunkBuffer_, which the next save overwrites. Loading ends by
// requesting a reset.
const std::vector<std::uint8_t>& Plugin::saveState() {
    std::vector<std::uint8_t>& out = chunkBuffer_;
    out.clear();
    for (const std::uint8_t byte : chunk::kMagic) out.push_back(byte);
    putU32(out, chunk::kVersion);
    putU32(out, static_cast<std::uint32_t>(params_.size()));
    for (const Parameter& p : params_) {
        const std::string& id = p.info.id;  // at most 255 bytes, checked when declared
        // Loaded once, so both values written below agree even if the parameter changes meanwhile.
        const float normalized = p.cells->normalized.load(std::memory_order_relaxed);
        out.push_back(static_cast<std::uint8_t>(id.size()));
        out.insert(out.end(), id.begin(), id.end());
        putF32(out, p.info.toPlain(normalized));
        putF32(out, normalized);
    }
    std::vector<std::uint8_t> extra;
    saveExtraState(extra);
    putU32(out, static_cast<std::uint32_t>(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

bool Plugin::loadState(const std::uint8_t* data, std::size_t size) {
    // A chunk cut short inside its records is refused whole: check them all first.
    chunk::Reader reader(data, size);
    // Walks a copy of the reader, which itself still stands at the first record.
    if (!reader.complete()) return false;
    chunk::Record record;
    while (reader.next(record)) {
        const std::int32_t index = findParameter(record.id);
        if (index < 0) continue;
        const ParamInfo& info = parameterInfo(index);
        const float p = record.plain;
        const float n = record.normalized;
        float value;
        // The normalized value restores the exact position, but only while it still maps to the
        // saved plain value. For plain 1000 the tolerance is 0.1001: 1000.05 keeps n, 1200 after a
        // changed range falls back to the plain value.
        if (record.hasNormalized && !isNaN(n) && !isNaN(p) && n >= 0.0f && n <= 1.0f &&
            std::fabs(info.toPlain(n) - p) <= (std::fabs(p) + 1.0f) * 0.0001f) {
            value = n;
        } else {
            if (isNaN(p)) continue;  // no usable value in this record
            value = info.toNormalized(p);
        }
        setNormalized(index, value);
    }

    const std::string_view extra = reader.extra();
    // Also empty when the extra bytes are cut short; the parameters still count as loaded.
    if (!extra.empty()) {
        loadExtraState(reinterpret_cast<const std::uint8_t*>(extra.data()), static_cast<std::uint32_t>(extra.size()));
    }
    pending_.fetch_or(kReset, std::memory_order_release);
    return true;
}

}  // namespace mpc
