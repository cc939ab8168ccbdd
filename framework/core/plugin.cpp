// The plug-in object and its parameter model.
#include "plugin.h"

#include "fp_bits.h"
#include "fp_environment.h"
#include "plugin_factory.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace mpc {
namespace {

// FNV-1a over the id's bytes: the same number on every target and build.
std::uint32_t numericIdOf(std::string_view id) {
    std::uint32_t hash = 2166136261u;
    for (const char c : id) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

constexpr std::uint32_t kInvalidNumericId = 0xFFFFFFFFu;

// The number at the start of `text` as a float; false when there is none or
// it is NaN. Beyond the float range it is limited in double first (every
// parameter's range is finite), as narrowing would raise overflow. strtod
// itself raises overflow and underflow for numbers out of range, and narrowing
// a tiny number underflow: all of it runs with exceptions held, so that a host
// which unmasked them gets no trap, and the host's environment comes back
// whole, flags included.
bool readNumber(const char* text, float& number) {
    std::fenv_t hostEnvironment;
    const bool held = feholdexcept(&hostEnvironment) == 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    const bool valid = end != text && !isNaN(value);
    if (valid) {
        number = narrowToFloat(value);
    }
    if (held) fesetenv(&hostEnvironment);
    return valid;
}

void checkDeclaration(const ParamInfo& info) {
    if (info.id.size() > Plugin::kMaxParameterIdLength) {
        throw DeclarationError("parameter id longer than 255 bytes");
    }
    if (info.type == ParamType::Choice) {
        const auto last = static_cast<float>(info.choices.size()) - 1.0f;
        if (info.choices.empty() || info.minValue != 0.0f || info.maxValue != last) {
            throw DeclarationError("choice parameter '" + info.id +
                                   "': range must be 0 to the number of choices - 1");
        }
    }
}

}  // namespace

std::unique_ptr<Plugin> PluginFactory::make() const {
    std::unique_ptr<Plugin> plugin = create != nullptr ? create() : nullptr;
    if (!plugin) throw std::runtime_error("the plug-in factory made no instance");
    return plugin;
}

Plugin::Plugin(const PluginDescriptor& descriptor) : descriptor_(descriptor) {
    if (descriptor_.usesMidi()) midi_ = std::make_unique<MidiQueues>();
    context_.numInputs = descriptor_.numInputs;
    context_.midiEvents = kNoMidiInput;
    context_.numMidiEvents = 0;
}

Plugin::~Plugin() = default;

void Plugin::prepare(double, std::int32_t) {}
void Plugin::reset() {}
void Plugin::parameterChanged(std::int32_t, float) {}
void Plugin::saveExtraState(std::vector<std::uint8_t>&) {}
void Plugin::loadExtraState(const std::uint8_t*, std::uint32_t) {}
bool Plugin::formatParameter(std::int32_t, float, std::string&) { return false; }

namespace {

// ParamInfo's mappings of a linear Float (Parameter::linear), written out
// here in the same operations, so to the same bits, without its calls.
float limited(float v, float lo, float hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// ParamInfo::toNormalized also limits the quotient to [0, 1]. With x between
// the limits and a finite range that changes nothing: x - min lies between 0
// and max - min (rounding keeps order), so the quotient lies in [0, 1]; the
// same holds with min above max.
float normalizedOnLine(const detail::LinearMap& line, float x) {
    return (limited(x, line.lo, line.hi) - line.min) / line.range;
}

// For n in [0, 1], where ParamInfo::toPlain's limit changes nothing.
float plainOnLine(const detail::LinearMap& line, float n) { return line.min + n * line.range; }

}  // namespace

// --- Declaration --------------------------------------------------------------

std::int32_t Plugin::addParameter(const ParamInfo& info) {
    checkDeclaration(info);
    if (findParameter(info.id) >= 0) throw DeclarationError("duplicate parameter id '" + info.id + "'");
    const std::uint32_t numericId = numericIdOf(info.id);
    if (numericId == kInvalidNumericId || findParameterByNumericId(numericId) >= 0) {
        throw DeclarationError("parameter id '" + info.id + "' collides with another's numeric id");
    }
    const float normalized = info.toNormalized(info.defaultValue);
    auto cells = std::make_unique<Cells>();
    cells->normalized.store(normalized, std::memory_order_relaxed);
    cells->plain.store(plainOf(info, normalized), std::memory_order_relaxed);
    Parameter parameter{info, numericId, std::move(cells), false, LinearMap{}};
    const bool logarithmic = info.logarithmic && info.minValue > 0.0f && info.maxValue > 0.0f;
    if (info.type == ParamType::Float && info.skew == 1.0f && !logarithmic && info.maxValue != info.minValue) {
        const ScopedFpEnvironment environment;  // the range as the mappings work it out
        const bool ordered = info.minValue < info.maxValue;
        LinearMap& line = parameter.line;
        line.lo = ordered ? info.minValue : info.maxValue;
        line.hi = ordered ? info.maxValue : info.minValue;
        line.min = info.minValue;
        line.range = info.maxValue - info.minValue;
        parameter.linear = isFinite(static_cast<double>(line.lo)) && isFinite(static_cast<double>(line.hi)) &&
                           isFinite(static_cast<double>(line.range));
    }
    params_.push_back(std::move(parameter));
    numericIds_.push_back(numericId);
    return numParameters() - 1;
}

std::int32_t Plugin::findParameter(std::string_view id) const noexcept {
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (params_[i].info.id == id) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t Plugin::findParameterByNumericId(std::uint32_t numericId) const noexcept {
    const std::uint32_t* ids = numericIds_.data();
    const std::size_t count = numericIds_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (ids[i] == numericId) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// --- Values ---------------------------------------------------------------------

float Plugin::normalizedValue(std::int32_t index) const noexcept {
    if (!validParameter(index)) return 0.0f;
    return params_[static_cast<std::size_t>(index)].cells->normalized.load(std::memory_order_relaxed);
}

float Plugin::parameterPlainValue(std::int32_t index) const noexcept {
    return validParameter(index) ? plainValue(index) : 0.0f;
}

// The value and its plain form, for a valid index: false (nothing stored)
// for NaN. Neither the generation nor the effect is told.
__attribute__((always_inline)) inline bool Plugin::writeNormalized(const Parameter& p, float n, float& plain) noexcept {
    if (isNaN(n)) return false;
    // Zeros and subnormals are stored as +0, told from the bits: with
    // denormals read as zero, a negative subnormal would pass the limits.
    if (isZeroOrSubnormal(n)) n = 0.0f;
    if (n > 1.0f) n = 1.0f;
    if (n < 0.0f) n = 0.0f;
    plain = p.linear ? plainOnLine(p.line, n) : p.info.toPlain(n);
    p.cells->normalized.store(n, std::memory_order_relaxed);
    p.cells->plain.store(plain, std::memory_order_relaxed);
    return true;
}

// Inlined into both callers, which are the ways a value comes in.
__attribute__((always_inline)) inline bool Plugin::storeNormalized(std::int32_t index, float n) {
    if (!validParameter(index)) return false;
    float plain;
    if (!writeNormalized(params_[static_cast<std::size_t>(index)], n, plain)) return false;
    // After the stores: a block that sees the new generation sees the new value.
    paramGeneration_.fetch_add(1, std::memory_order_release);
    parameterChanged(index, plain);
    return true;
}

bool Plugin::setNormalized(std::int32_t index, float n) {
    const ScopedFpEnvironment environment;
    return storeNormalized(index, n);
}

float Plugin::plainOf(const ParamInfo& info, float normalized) noexcept {
    const ScopedFpEnvironment environment;
    return info.toPlain(normalized);
}

bool Plugin::setParameterPlain(std::int32_t index, float plain) {
    const ScopedFpEnvironment environment;
    return setParameterPlainInEntry(index, plain);
}

bool Plugin::setParameterPlainInEntry(std::int32_t index, float plain) {
    if (!validParameter(index) || isNaN(plain)) return false;
    storePlain(index, plain);
    return true;
}

float Plugin::storePlain(std::int32_t index, float plain) {
    const Parameter& p = params_[static_cast<std::size_t>(index)];
    if (!p.linear) return storeMapped(index, plain);
    const float stored = storeOnLine(p, plain);
    paramGeneration_.fetch_add(1, std::memory_order_release);
    return notifyChanged(index, stored);
}

// storeNormalized for a linear parameter and a number (which maps to no
// NaN), without its checks and without telling anyone.
__attribute__((always_inline)) inline float Plugin::storeOnLine(const Parameter& p, float plain) noexcept {
    float n = normalizedOnLine(p.line, plain);
    if (isZeroOrSubnormal(n)) n = 0.0f;
    const float stored = plainOnLine(p.line, n);
    Cells& cells = *p.cells;
    cells.normalized.store(n, std::memory_order_relaxed);
    cells.plain.store(stored, std::memory_order_relaxed);
    return stored;
}

__attribute__((noinline)) float Plugin::storeMapped(std::int32_t index, float plain) {
    storeNormalized(index, parameterInfo(index).toNormalized(plain));
    return plainValue(index);
}

__attribute__((noinline)) float Plugin::notifyChanged(std::int32_t index, float plain) {
    parameterChanged(index, plain);
    return plain;
}

// The list's generation stands for the store, and the effect has the index.
float Plugin::storeChange(const ParameterChange& change) noexcept {
    const Parameter& p = params_[static_cast<std::size_t>(change.index)];
    if (!p.linear) return storeMappedQuietly(p, change.plain);
    return storeOnLine(p, change.plain);
}

__attribute__((noinline)) float Plugin::storeMappedQuietly(const Parameter& p, float plain) noexcept {
    float stored;
    if (!writeNormalized(p, p.info.toNormalized(plain), stored)) stored = p.cells->plain.load(std::memory_order_relaxed);
    return stored;
}

void Plugin::finishParameterChanges() noexcept {
    // What the effect left goes in as the host's events would have put it.
    for (; changesApplied_ < context_.numParameterChanges; ++changesApplied_) {
        const ParameterChange& change = context_.parameterChanges[changesApplied_];
        try {
            storePlain(change.index, change.plain);  // a valid index and a number, as the list holds
        } catch (...) {
            // the effect's parameterChanged failed; the value is stored
        }
    }
    setParameterChanges(nullptr, 0);
}

std::string Plugin::parameterText(std::int32_t index) {
    if (!validParameter(index)) return std::string();
    return parameterText(index, plainValue(index));
}

std::string Plugin::parameterText(std::int32_t index, float plain) {
    std::string text;
    if (formatParameter(index, plain, text)) return text;
    return parameterInfo(index).formatValue(plain);
}

bool Plugin::parseParameterText(std::int32_t index, const char* text, float& plain) const {
    if (!validParameter(index) || text == nullptr) return false;
    const ParamInfo& info = parameterInfo(index);
    if (info.type == ParamType::Choice) {
        for (std::size_t k = 0; k < info.choices.size(); ++k) {
            if (info.choices[k] == text) {
                plain = static_cast<float>(k);
                return true;
            }
        }
        return false;
    }
    return readNumber(text, plain);
}

bool Plugin::setParameterFromText(std::int32_t index, const char* text) {
    float plain = 0.0f;
    return parseParameterText(index, text, plain) && setParameterPlain(index, plain);
}

}  // namespace mpc
