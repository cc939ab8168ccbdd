// Fuzz target: the CLAP binding of QUARN Crush, driven by a script of host
// calls against one instance opened through the binding's module.
//
// The input is read front to back (missing bytes read as 0; numbers little-endian):
//   op % 5 == 0  state.load   u16 length (mod 1025), that many bytes, u8 bytes per
//                             read call (0: all), u16 fail after (0xFFFF: never)
//   op % 5 == 1  process      u16 frames (mod 4097), u8 layout bits (1 in place,
//                             2 no input port, 4 no output port, 8 one channel),
//                             u8 event count (mod 65), then per event u8 kind (mod 6):
//                             0 PARAM_VALUE  u32 time, u8 param (mod 5; 4: unknown id), u64 value bits
//                             1 PARAM_MOD    same fields
//                             2 MIDI         u32 time, 3 data bytes
//                             3 TRANSPORT    u32 time
//                             4 raw header   u32 size (mod 64), u32 time, u16 space, u16 type
//                             5 null entry
//   op % 5 == 2  lifecycle    u8 action (mod 8): activate (u16 rate, u16 max frames),
//                             deactivate, start, stop, reset, state.save (u8 bytes per call),
//                             preset load (u8 key: mod 8 of "0".."5", "", null; u8 bits:
//                             1 kind FILE, 2 a location), remote-control pages
//   op % 5 == 3  flush        the same event list encoding as process
//   op % 5 == 4  texts        u8 param (mod 5), u64 value bits: value_to_text, then
//                             text_to_value of that text
//
// Checked, aborting on any breach: process answers an error status exactly
// when the instance is not processing; a refused state.load changes no
// value; an accepted one loads into a second instance to the same values;
// every value stays within its range; outputs are finite; texts are
// terminated; the floating-point control bits are the same after each block;
// a preset loads exactly for a PLUGIN key of a program, to the values it
// gives a fresh instance, and a refused one changes no value; the one page
// of remote controls holds the four parameters.
#include "clap_binding.h"
#include "fp_environment.h"
#include "fuzz_reader.h"
#include "quarn_crush.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace clap;

constexpr int kMaxOps = 48;
constexpr std::uint32_t kMaxFrames = 4096;
constexpr int kMaxEvents = 64;

void check(bool ok) {
    if (!ok) std::abort();
}

// The control part of the floating-point register; the exception status
// flags are sticky and any arithmetic may set them.
mpc::ScopedFpEnvironment::Word fpControl() {
    auto word = mpc::ScopedFpEnvironment::read();
#if defined(__x86_64__)
    word &= ~mpc::ScopedFpEnvironment::Word{0x3F};
#elif defined(__arm__)
    word &= ~mpc::ScopedFpEnvironment::Word{0x9F};
#endif
    return word;
}

using fuzzing::Reader;

const mpc::PluginFactory& crushFactory() {
    static const mpc::PluginFactory factory{quarn::QUARNCrush::kDescriptor, &mpc::createEffect<quarn::QUARNCrush>};
    return factory;
}

mpc::clapbind::Module& module() {
    static mpc::clapbind::Module m(crushFactory());
    return m;
}

const clap_host_t* hostRecord() {
    static const clap_host_t record = [] {
        clap_host_t h{};
        h.clap_version = kVersion;
        h.name = "fuzz";
        h.version = "1";
        h.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
        h.request_restart = [](const clap_host_t*) {};
        h.request_process = [](const clap_host_t*) {};
        h.request_callback = [](const clap_host_t*) {};
        return h;
    }();
    return &record;
}

// One instance with its extensions.
struct Instance {
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_preset_load_t* presets = nullptr;
    const clap_plugin_remote_controls_t* controls = nullptr;

    Instance() {
        const auto* factory = static_cast<const clap_plugin_factory_t*>(module().getFactory(kPluginFactoryId));
        check(factory != nullptr);
        plugin = factory->create_plugin(factory, hostRecord(), quarn::QUARNCrush::kDescriptor.id);
        check(plugin != nullptr && plugin->init(plugin));
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, kExtParams));
        state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, kExtState));
        check(params != nullptr && state != nullptr);
        presets = static_cast<const clap_plugin_preset_load_t*>(plugin->get_extension(plugin, kExtPresetLoad));
        controls = static_cast<const clap_plugin_remote_controls_t*>(plugin->get_extension(plugin, kExtRemoteControls));
        check(presets != nullptr && controls != nullptr);
    }
    ~Instance() { plugin->destroy(plugin); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    clap_id id(std::uint32_t index) const {
        clap_param_info_t info;
        return params->get_info(plugin, index, &info) ? info.id : kInvalidId;
    }
    std::vector<double> values() const {
        std::vector<double> out;
        const std::uint32_t count = params->count(plugin);
        for (std::uint32_t i = 0; i < count; ++i) {
            clap_param_info_t info;
            check(params->get_info(plugin, i, &info));
            double v = 0.0;
            check(params->get_value(plugin, info.id, &v));
            check(v >= info.min_value && v <= info.max_value);
            out.push_back(v);
        }
        return out;
    }
};

// A byte stream of the shape the script asks for.
struct Stream {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    std::size_t perCall = 0;  // 0: all at once
    std::size_t failAfter = static_cast<std::size_t>(-1);

    std::size_t allowed(std::uint64_t size) const {
        std::uint64_t n = size;
        if (perCall != 0 && n > perCall) n = perCall;
        if (failAfter != static_cast<std::size_t>(-1)) {
            const std::size_t left = failAfter > position ? failAfter - position : 0;
            if (n > left) n = left;
        }
        return static_cast<std::size_t>(n);
    }
    bool failing() const { return failAfter != static_cast<std::size_t>(-1) && position >= failAfter; }
};

bool load(const Instance& instance, Stream& stream) {
    clap_istream_t s;
    s.ctx = &stream;
    s.read = [](const clap_istream_t* st, void* buffer, std::uint64_t size) -> std::int64_t {
        auto& ss = *static_cast<Stream*>(st->ctx);
        if (ss.failing() && ss.position < ss.bytes.size()) return -1;
        std::size_t n = ss.allowed(size);
        if (n > ss.bytes.size() - ss.position) n = ss.bytes.size() - ss.position;
        if (n > 0) std::memcpy(buffer, ss.bytes.data() + ss.position, n);
        ss.position += n;
        return static_cast<std::int64_t>(n);
    };
    return instance.state->load(instance.plugin, &s);
}

bool save(const Instance& instance, Stream& stream) {
    clap_ostream_t s;
    s.ctx = &stream;
    s.write = [](const clap_ostream_t* st, const void* buffer, std::uint64_t size) -> std::int64_t {
        auto& ss = *static_cast<Stream*>(st->ctx);
        const std::size_t n = ss.allowed(size);
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        ss.bytes.insert(ss.bytes.end(), b, b + n);
        ss.position += n;
        return static_cast<std::int64_t>(n);
    };
    return instance.state->save(instance.plugin, &s);
}

// Events in 8-byte aligned slots, some of them null.
struct EventList {
    struct Slot {
        alignas(8) std::uint8_t bytes[128];
        bool null;
    };
    std::vector<Slot> slots;
    clap_input_events_t record{};

    EventList() {
        record.ctx = this;
        record.size = [](const clap_input_events_t* l) {
            return static_cast<std::uint32_t>(static_cast<const EventList*>(l->ctx)->slots.size());
        };
        record.get = [](const clap_input_events_t* l, std::uint32_t index) -> const clap_event_header_t* {
            const auto& s = static_cast<const EventList*>(l->ctx)->slots;
            if (index >= s.size() || s[index].null) return nullptr;
            return reinterpret_cast<const clap_event_header_t*>(s[index].bytes);
        };
    }

    template <class Event>
    void add(const Event& e) {
        static_assert(sizeof(Event) <= sizeof(Slot::bytes), "slot too small");
        Slot s{};
        std::memcpy(s.bytes, &e, sizeof e);
        s.null = false;
        slots.push_back(s);
    }

    void read(Reader& in, const Instance& instance) {
        const int count = in.u8() % (kMaxEvents + 1);
        for (int k = 0; k < count; ++k) {
            const int kind = in.u8() % 6;
            if (kind == 0 || kind == 1) {
                clap_event_param_value_t e{};
                e.header.size = sizeof e;
                e.header.time = in.u32();
                e.header.type = kind == 0 ? kEventParamValue : kEventParamMod;
                const std::uint32_t index = in.u8() % 5;
                e.param_id = index < 4 ? instance.id(index) : 0x12345678u;
                const std::uint64_t bits = in.u64();
                std::memcpy(&e.value, &bits, sizeof bits);
                add(e);
            } else if (kind == 2) {
                clap_event_midi_t e{};
                e.header.size = sizeof e;
                e.header.time = in.u32();
                e.header.type = kEventMidi;
                for (auto& b : e.data) b = in.u8();
                add(e);
            } else if (kind == 3) {
                clap_event_transport_t e{};
                e.header.size = sizeof e;
                e.header.time = in.u32();
                e.header.type = kEventTransport;
                add(e);
            } else if (kind == 4) {
                clap_event_param_value_t e{};  // a header that may lie about its record
                e.header.size = in.u32() % 64;
                e.header.time = in.u32();
                e.header.space_id = in.u16();
                e.header.type = in.u16();
                e.param_id = instance.id(0);
                add(e);
            } else {
                Slot s{};
                s.null = true;
                slots.push_back(s);
            }
        }
    }
};

void processOnce(Reader& in, const Instance& instance, bool processing) {
    const std::uint32_t frames = in.u16() % (kMaxFrames + 1);
    const std::uint8_t layout = in.u8();
    EventList events;
    events.read(in, instance);

    std::vector<float> left(frames + 1), right(frames + 1), outLeft(frames + 1), outRight(frames + 1);
    for (std::uint32_t s = 0; s < frames; ++s) {
        left[s] = std::sin(0.01f * static_cast<float>(s));
        right[s] = -left[s];
    }
    float* ins[2] = {left.data(), right.data()};
    float* outs[2] = {outLeft.data(), outRight.data()};
    float** outputs = (layout & 1) ? ins : outs;
    const std::uint32_t channels = (layout & 8) ? 1 : 2;
    clap_audio_buffer_t inBuffer{ins, nullptr, channels, 0, 0};
    clap_audio_buffer_t outBuffer{outputs, nullptr, channels, 0, 0};

    clap_process_t p{};
    p.steady_time = -1;
    p.frames_count = frames;
    p.audio_inputs = (layout & 2) ? nullptr : &inBuffer;
    p.audio_inputs_count = (layout & 2) ? 0 : 1;
    p.audio_outputs = (layout & 4) ? nullptr : &outBuffer;
    p.audio_outputs_count = (layout & 4) ? 0 : 1;
    p.in_events = &events.record;
    clap_output_events_t out{};
    out.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
    p.out_events = &out;

    const auto before = fpControl();
    const std::int32_t status = instance.plugin->process(instance.plugin, &p);
    check(fpControl() == before);
    check(status == (processing ? kProcessContinue : kProcessError));
    if (!(layout & 4)) {
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            for (std::uint32_t s = 0; s < frames; ++s) check(std::isfinite(outputs[ch][s]));
        }
    }
}

void loadPreset(Reader& in, const Instance& instance) {
    static const char* const kKeys[] = {"0", "1", "2", "3", "4", "5", "", nullptr};
    const char* key = kKeys[in.u8() % 8];
    const std::uint8_t bits = in.u8();
    const std::uint32_t kind = (bits & 1) ? kPresetLocationFile : kPresetLocationPlugin;
    const char* location = (bits & 2) ? "presets" : nullptr;
    const bool valid = kind == kPresetLocationPlugin && location == nullptr && key != nullptr && key[0] != '\0' &&
                       key[0] != '5';
    const std::vector<double> before = instance.values();
    const bool loaded = instance.presets->from_location(instance.plugin, kind, location, key);
    check(loaded == valid);
    if (loaded) {
        Instance fresh;
        check(fresh.presets->from_location(fresh.plugin, kind, location, key));
        check(fresh.values() == instance.values());
    } else {
        check(instance.values() == before);
    }
}

void checkRemoteControls(const Instance& instance) {
    check(instance.controls->count(instance.plugin) == 1);
    clap_remote_controls_page_t page;
    check(instance.controls->get(instance.plugin, 0, &page));
    for (std::uint32_t slot = 0; slot < kRemoteControlsCount; ++slot) {
        check(page.param_ids[slot] == (slot < 4 ? instance.id(slot) : kInvalidId));
    }
    check(!instance.controls->get(instance.plugin, 1, &page));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    check(module().init("fuzz"));
    {
        Instance instance;
        bool active = false;
        bool processing = false;
        for (int op = 0; op < kMaxOps && !in.done(); ++op) {
            switch (in.u8() % 5) {
            case 0: {
                Stream stream;
                stream.bytes.resize(in.u16() % 1025);
                for (auto& b : stream.bytes) b = in.u8();
                stream.perCall = in.u8();
                const std::uint16_t failAfter = in.u16();
                if (failAfter != 0xFFFF) stream.failAfter = failAfter;
                const std::vector<double> before = instance.values();
                if (load(instance, stream)) {
                    Stream saved;
                    check(save(instance, saved));
                    Instance other;
                    saved.position = 0;
                    check(load(other, saved));
                    check(other.values() == instance.values());
                } else {
                    check(instance.values() == before);
                }
                break;
            }
            case 1:
                processOnce(in, instance, processing);
                break;
            case 2:
                switch (in.u8() % 8) {
                case 0: {
                    const double rate = static_cast<double>(in.u16());
                    const std::uint32_t maxFrames = in.u16();
                    const bool ok = instance.plugin->activate(instance.plugin, rate, 1, maxFrames);
                    check(ok == (!active && rate > 0.0 && maxFrames > 0));
                    active = active || ok;
                    break;
                }
                case 1:
                    instance.plugin->deactivate(instance.plugin);
                    active = processing = false;
                    break;
                case 2:
                    check(instance.plugin->start_processing(instance.plugin) == active);
                    processing = active;
                    break;
                case 3:
                    instance.plugin->stop_processing(instance.plugin);
                    processing = false;
                    break;
                case 4:
                    instance.plugin->reset(instance.plugin);
                    break;
                case 5: {
                    Stream stream;
                    stream.perCall = in.u8();
                    check(save(instance, stream));
                    break;
                }
                case 6:
                    loadPreset(in, instance);
                    break;
                default:
                    checkRemoteControls(instance);
                    break;
                }
                break;
            case 3: {
                EventList events;
                events.read(in, instance);
                clap_output_events_t out{};
                out.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
                instance.params->flush(instance.plugin, &events.record, &out);
                break;
            }
            default: {
                const std::uint32_t index = in.u8() % 5;
                const clap_id id = index < 4 ? instance.id(index) : kInvalidId;
                const std::uint64_t bits = in.u64();
                double value;
                std::memcpy(&value, &bits, sizeof value);
                char text[64];
                std::memset(text, 0x5A, sizeof text);
                if (instance.params->value_to_text(instance.plugin, id, value, text, sizeof text)) {
                    check(std::memchr(text, 0, sizeof text) != nullptr);
                    double parsed;
                    instance.params->text_to_value(instance.plugin, id, text, &parsed);
                } else {
                    check(id == kInvalidId || std::isnan(value));
                }
                break;
            }
            }
            instance.values();  // every value within its range
        }
    }
    module().deinit();
    return 0;
}
