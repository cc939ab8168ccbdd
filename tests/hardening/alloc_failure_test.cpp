// Out of memory, the loaded module answers null or 0 and stays usable: every
// allocation of a creation, of a chunk save and restore and of the text paths
// is made to fail in turn, once or from then on (memory exhausted), on a fresh
// thread (whose first exception also needs the runtime's exception globals)
// and on one that has had exceptions before.
#include "alloc_injector.h"

#include "vst_abi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using allocinjector::Failure;

vst::VstIntPtr hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                            float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

using Entry = vst::AEffect* (*)(vst::audioMasterCallback);

// The module, loaded once for the whole program.
Entry entry() {
    static Entry fn = [] {
        const char* path = std::getenv("CRUSH_PLUGIN");
        if (path == nullptr) return Entry{nullptr};
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        return library != nullptr ? reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain")) : Entry{nullptr};
    }();
    return fn;
}

vst::VstIntPtr call(vst::AEffect* e, vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                    void* ptr = nullptr) {
    return e->dispatcher(e, opcode, index, value, ptr, 0.0f);
}

std::vector<std::uint8_t> chunkOf(vst::AEffect* e) {
    void* data = nullptr;
    const vst::VstIntPtr size = call(e, vst::effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

std::string display(vst::AEffect* e, vst::VstInt32 index) {
    char text[256] = {};
    call(e, vst::effGetParamDisplay, index, 0, text);
    return text;
}

std::vector<std::string> programNames(vst::AEffect* e) {
    std::vector<std::string> names;
    for (vst::VstInt32 i = 0; i < e->numPrograms; ++i) {
        char text[256] = {};
        call(e, vst::effGetProgramNameIndexed, i, 0, text);
        names.push_back(text);
    }
    return names;
}

// Runs `work` on a thread of its own, as hosts call from threads the module has not seen.
template <class Work>
void onFreshThread(Work&& work) {
    std::thread thread(std::forward<Work>(work));
    thread.join();
}

// Runs `work` on the calling thread or on a fresh one.
template <class Work>
void onThread(bool fresh, Work&& work) {
    if (fresh) {
        onFreshThread(std::forward<Work>(work));
    } else {
        work();
    }
}

struct Case {
    const char* what;
    Failure failure;
    bool freshThread;
};

const Case kCases[] = {
    {"one failure, fresh thread", Failure::Once, true},
    {"one failure, known thread", Failure::Once, false},
    {"exhausted, fresh thread", Failure::FromThen, true},
    {"exhausted, known thread", Failure::FromThen, false},
};

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        if (entry() == nullptr) GTEST_SKIP() << "CRUSH_PLUGIN does not name a loadable module";
        // The calling thread has handled an exception from the module before.
        vst::AEffect* e = entry()(&hostCallback);
        ASSERT_NE(e, nullptr);
        allocinjector::start(Failure::Once, 1);
        call(e, vst::effGetChunk, 0, 0, &scratch);
        allocinjector::stop();
        call(e, vst::effClose);
    }

    void* scratch = nullptr;
};

TEST_F(AllocationFailure, CreationAnswersNullAndKeepsNothing) {
    allocinjector::start();
    vst::AEffect* counted = entry()(&hostCallback);
    const long total = allocinjector::stop().attempts;
    ASSERT_NE(counted, nullptr);
    const std::vector<std::uint8_t> reference = chunkOf(counted);
    const std::vector<std::string> referenceNames = programNames(counted);
    call(counted, vst::effClose);
    ASSERT_GT(total, 0);

    for (const Case& c : kCases) {
        for (long k = 1; k <= total; ++k) {
            SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(k) + " of " +
                         std::to_string(total));
            vst::AEffect* e = nullptr;
            allocinjector::Counts counts;
            onThread(c.freshThread, [&] {
                allocinjector::start(c.failure, k);
                e = entry()(&hostCallback);
                counts = allocinjector::stop();
            });
            if (e != nullptr) {
                // A failure the runtime gets round (a sort's temporary buffer):
                // then the instance is whole.
                EXPECT_EQ(c.failure, Failure::Once);
                EXPECT_EQ(chunkOf(e), reference);
                EXPECT_EQ(programNames(e), referenceNames);
                call(e, vst::effClose);
            } else if (!c.freshThread) {  // a fresh thread keeps its exception globals until it ends
                EXPECT_EQ(counts.live, 0) << "allocations kept by a failed creation";
            }
        }
    }
    vst::AEffect* after = entry()(&hostCallback);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(display(after, 0), "8.0");
    call(after, vst::effClose);
}

// One effGetChunk and one effSetChunk of `chunk`, with nothing to allocate
// but what the module does.
struct ChunkRound {
    vst::AEffect* effect;
    std::vector<std::uint8_t> chunk;
    vst::VstIntPtr saved = -1;
    vst::VstIntPtr loaded = -1;

    void operator()() {
        void* data = nullptr;
        saved = call(effect, vst::effGetChunk, 0, 0, &data);
        loaded = call(effect, vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
    }
};

TEST_F(AllocationFailure, ChunkSaveAndRestoreAnswerZeroAndLeaveTheInstanceUsable) {
    // The chunk to restore: every parameter away from its default.
    vst::AEffect* source = entry()(&hostCallback);
    ASSERT_NE(source, nullptr);
    for (vst::VstInt32 i = 0; i < source->numParams; ++i) source->setParameter(source, i, 0.25f + 0.1f * i);
    const std::vector<std::uint8_t> restored = chunkOf(source);
    call(source, vst::effClose);
    ASSERT_FALSE(restored.empty());

    // A round on a new instance: the first save allocates the chunk buffer.
    ChunkRound counted{entry()(&hostCallback), restored};
    ASSERT_NE(counted.effect, nullptr);
    vst::AEffect* byDefault = entry()(&hostCallback);
    ASSERT_NE(byDefault, nullptr);
    const std::vector<std::uint8_t> initial = chunkOf(byDefault);
    call(byDefault, vst::effClose);
    allocinjector::start();
    counted();
    const long total = allocinjector::stop().attempts;
    call(counted.effect, vst::effClose);
    ASSERT_GT(total, 0) << "the first save allocates its buffer";
    ASSERT_GT(counted.saved, 0);
    ASSERT_EQ(counted.loaded, 1);

    for (const Case& c : kCases) {
        for (long k = 1; k <= total; ++k) {
            SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(k) + " of " +
                         std::to_string(total));
            // A default instance: its state is `initial` until a restore succeeds.
            ChunkRound trial{entry()(&hostCallback), restored};
            ASSERT_NE(trial.effect, nullptr);
            onThread(c.freshThread, [&] {
                allocinjector::start(c.failure, k);
                trial();
                allocinjector::stop();
            });
            // The save is where the round allocates: it failed. The restore
            // answers 1 or, had it failed too, 0.
            EXPECT_EQ(trial.saved, 0);
            EXPECT_TRUE(trial.loaded == 0 || trial.loaded == 1) << trial.loaded;
            // Usable afterwards: a save gives the state, a restore takes the chunk.
            EXPECT_EQ(chunkOf(trial.effect), trial.loaded == 1 ? restored : initial);
            std::vector<std::uint8_t> copy = restored;
            const auto size = static_cast<vst::VstIntPtr>(copy.size());
            EXPECT_EQ(call(trial.effect, vst::effSetChunk, 0, size, copy.data()), 1);
            EXPECT_EQ(chunkOf(trial.effect), restored);
            call(trial.effect, vst::effClose);
        }
    }
}

TEST_F(AllocationFailure, TextPathsAnswerAndLeaveTheInstanceUsable) {
    // A number with many digits makes strtod work with big buffers.
    const std::string longNumber = "1" + std::string(3000, '0') + "e-2999";
    const char* texts[] = {"12.5", "7", "-3", longNumber.c_str()};
    vst::AEffect* e = entry()(&hostCallback);
    ASSERT_NE(e, nullptr);

    auto round = [&] {
        char text[256];
        for (vst::VstInt32 i = 0; i < e->numParams; ++i) call(e, vst::effGetParamDisplay, i, 0, text);
        for (const char* t : texts) call(e, vst::effString2Parameter, 1, 0, const_cast<char*>(t));
    };
    // The crusher's texts fit into a string's own storage and strtod works on
    // the stack: the round may well allocate nothing at all. Each allocation
    // it does make is failed in turn.
    allocinjector::start();
    round();
    const long total = allocinjector::stop().attempts;
    EXPECT_EQ(display(e, 1), "10.0");  // the long number

    for (const Case& c : kCases) {
        for (long k = 1; k <= total; ++k) {
            SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(k) + " of " +
                         std::to_string(total));
            onThread(c.freshThread, [&] {
                allocinjector::start(c.failure, k);
                round();
                allocinjector::stop();
            });
            std::string number = "33";
            EXPECT_EQ(call(e, vst::effString2Parameter, 1, 0, number.data()), 1);
            EXPECT_EQ(display(e, 1), "33.0");
        }
    }
    call(e, vst::effClose);
}

// Many threads whose first exception comes with memory exhausted, all alive
// at once: more of them than the runtime keeps spare exception globals for.
TEST_F(AllocationFailure, ManyThreadsOutOfMemoryAtOnce) {
    constexpr int kThreads = 24;
    std::vector<vst::AEffect*> effects;
    for (int t = 0; t < kThreads; ++t) {
        effects.push_back(entry()(&hostCallback));
        ASSERT_NE(effects.back(), nullptr);
    }
    std::vector<vst::VstIntPtr> answers(kThreads, -1);
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    std::atomic<bool> release{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            void* data = nullptr;
            const auto i = static_cast<std::size_t>(t);
            allocinjector::start(Failure::FromThen, 1);
            answers[i] = call(effects[i], vst::effGetChunk, 0, 0, &data);
            allocinjector::stop();
            done.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
        });
        while (done.load() != t + 1) std::this_thread::yield();  // one at a time
    }
    release.store(true);
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(answers[static_cast<std::size_t>(t)], 0) << "thread " << t;
        EXPECT_FALSE(chunkOf(effects[static_cast<std::size_t>(t)]).empty());
        call(effects[static_cast<std::size_t>(t)], vst::effClose);
    }
}

}  // namespace
