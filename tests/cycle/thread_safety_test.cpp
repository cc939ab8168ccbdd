// Processing on one thread while another changes parameters, programs and
// state; and the reset request handed between the two.
#include "plugin.h"
#include "quarn_crush.h"
#include "vst_abi.h"
#include "vst_binding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using vst::AEffect;
using vst::VstInt32;
using vst::VstIntPtr;

mpc::Plugin* makeCrusher() { return new quarn::QUARNCrush(); }

void closeEffect(AEffect* effect) { effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f); }

// Copies the bytes out at once, so the result does not depend on how long the effect keeps its own
// buffer. Gives an empty vector if there is no chunk.
std::vector<std::uint8_t> copyChunk(AEffect* effect) {
    void* data = nullptr;
    const VstIntPtr size = effect->dispatcher(effect, vst::effGetChunk, 0, 0, &data, 0.0f);
    if (size <= 0 || data == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The byte count goes in value and the data in ptr. The tests expect 1 for an accepted chunk.
VstIntPtr restoreChunk(AEffect* effect, std::vector<std::uint8_t>& chunk) {
    return effect->dispatcher(effect, vst::effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()),
                              chunk.data(), 0.0f);
}

// The audio thread processes without pause while the control thread changes everything a host can
// change. The checks are finite output and a correct last value; a race detector can watch the
// same run.
TEST(CrusherThreads, ControlChangesDuringProcessingDoNotRace) {
    AEffect* effect = mpc::openInstance(&makeCrusher, nullptr);
    ASSERT_NE(effect, nullptr);

    constexpr int kChanges = 20000;
    constexpr long kMinBlocks = 2000;
    // Upper limit that ends the audio thread even if the control thread never finishes.
    constexpr long kMaxBlocks = 2000000;
    constexpr VstInt32 kBlock = 64;
    std::atomic<bool> processing{false};
    std::atomic<bool> changesDone{false};
    // This and blocks are plain variables: only the audio thread writes them, and the main thread
    // reads them after joining it.
    bool finite = true;
    long blocks = 0;

    std::thread audio([&] {
        std::vector<float> left(kBlock), right(kBlock);
        float* io[2] = {left.data(), right.data()};
        for (blocks = 0; blocks < kMaxBlocks; ++blocks) {
            for (VstInt32 i = 0; i < kBlock; ++i) {
                // The remainder keeps the sine's argument below 62.83, almost exactly ten periods,
                // so the wave wraps nearly smoothly and float precision does not fade in long
                // runs.
                left[i] = 0.9f * std::sin(0.01f * static_cast<float>((blocks * kBlock + i) % 6283));
                right[i] = -left[i];
            }
            effect->processReplacing(effect, io, io, kBlock);
            for (VstInt32 i = 0; i < kBlock; ++i) finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
            processing.store(true);
            // Leaves early only after the minimum number of blocks and once all changes are done,
            // so blocks stays below kMaxBlocks on a normal end.
            if (blocks >= kMinBlocks && changesDone.load()) break;
        }
    });

    std::thread control([&] {
        while (!processing.load()) std::this_thread::yield();
        std::vector<std::uint8_t> chunk;
        for (int i = 0; i < kChanges; ++i) {
            effect->setParameter(effect, i % 4, static_cast<float>(i % 101) / 100.0f);
            (void)effect->getParameter(effect, (i + 1) % 4);
            if (i % 64 == 0) effect->dispatcher(effect, vst::effSetProgram, 0, (i / 64) % 5, nullptr, 0.0f);
            // Saved at i = 0, 1024 and so on, and restored 512 changes later, so the first restore
            // already has a chunk.
            if (i % 1024 == 0) chunk = copyChunk(effect);
            if (i % 1024 == 512) {
                EXPECT_EQ(restoreChunk(effect, chunk), 1);
            }
        }
        // Written after the last program change and restore, so nothing may overwrite it before
        // the final check.
        effect->setParameter(effect, quarn::QUARNCrush::kMix, 0.5f);
        changesDone.store(true);
    });

    control.join();
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_LT(blocks, kMaxBlocks);
    EXPECT_EQ(effect->getParameter(effect, quarn::QUARNCrush::kMix), 0.5f);
    closeEffect(effect);
}

// Counts resets and notes, for each block, whether a reset came before it.
class CountingEffect : public mpc::Plugin {
public:
    CountingEffect() {
        mpc::ParamInfo level;
        level.id = "level";
        level.name = "Level";
        addParameter(level);
        addPreset("Low", {0.2f});
        addPreset("High", {0.8f});
        // Room for more blocks than any test here runs (302), so process does not allocate.
        resetBeforeBlock.reserve(1024);
    }

    void reset() override {
        ++resets;
        resetSinceBlock = true;
    }

    // Records and then clears the flag, so each entry tells only of resets since the previous
    // block.
    void process(mpc::ProcessContext&) override {
        resetBeforeBlock.push_back(resetSinceBlock);
        resetSinceBlock = false;
        // Called after the entry is stored, so the first block has number 0.
        if (duringBlock) duringBlock(static_cast<int>(resetBeforeBlock.size()) - 1);
    }

    int resets = 0;
    bool resetSinceBlock = false;
    std::vector<bool> resetBeforeBlock;
    std::function<void(int)> duringBlock;  // runs inside process with the block's number
};

mpc::Plugin* makeCounter() { return new CountingEffect(); }

class ResetRequests : public ::testing::Test {
protected:
    void SetUp() override {
        effect = mpc::openInstance(&makeCounter, nullptr);
        ASSERT_NE(effect, nullptr);
    }
    void TearDown() override {
        if (effect != nullptr) closeEffect(effect);
    }

    CountingEffect& counter() { return *static_cast<CountingEffect*>(effect->object); }
    void selectProgram(VstIntPtr number) {
        effect->dispatcher(effect, vst::effSetProgram, 0, number, nullptr, 0.0f);
    }
    void processBlock() {
        float* io[2] = {left, right};
        effect->processReplacing(effect, io, io, 16);
    }

    AEffect* effect = nullptr;
    float left[16] = {};
    float right[16] = {};
};

// Two program changes, a restored chunk and a third program change all come between two blocks,
// yet only the second block is preceded by a reset, and just one.
TEST_F(ResetRequests, SeveralBetweenTwoBlocksMakeOneReset) {
    processBlock();
    std::vector<std::uint8_t> chunk = copyChunk(effect);
    ASSERT_FALSE(chunk.empty());

    selectProgram(1);
    selectProgram(0);
    ASSERT_EQ(restoreChunk(effect, chunk), 1);
    selectProgram(1);
    EXPECT_EQ(counter().resets, 0) << "a request must not reset by itself";

    processBlock();
    processBlock();
    EXPECT_EQ(counter().resets, 1);
    EXPECT_EQ(counter().resetBeforeBlock, (std::vector<bool>{false, true, false}));
}

// Another thread requests a reset while each block runs; each request is
// served at the start of the following block, none is lost or served twice.
TEST_F(ResetRequests, RequestDuringBlockIsServedByTheNext) {
    constexpr int kBlocks = 300;
    // Starts at -1, which matches no block, so neither thread can pass its wait before the other
    // has acted.
    std::atomic<int> inside{-1};
    std::atomic<int> requested{-1};
    // Holds process open until the request for this block is made, which forces every request to
    // fall inside a running block.
    counter().duringBlock = [&](int block) {
        inside.store(block, std::memory_order_release);
        while (requested.load(std::memory_order_acquire) != block) std::this_thread::yield();
    };

    std::thread requester([&] {
        for (int block = 0; block < kBlocks; ++block) {
            while (inside.load(std::memory_order_acquire) != block) std::this_thread::yield();
            // Alternates between programs 0 and 1, both valid, so each call makes a request.
            selectProgram(block % 2);
            requested.store(block, std::memory_order_release);
        }
    });
    for (int block = 0; block < kBlocks; ++block) processBlock();
    requester.join();
    // The requester has ended, so a further block would wait forever for its request. The hook
    // also refers to local variables of this test.
    counter().duringBlock = nullptr;
    // The first extra block serves the request made during block 299; the second shows that none
    // is left.
    processBlock();
    processBlock();

    // 302 blocks: the first had no request before it and the last has none left, which leaves 300
    // with a reset, one per request.
    std::vector<bool> expected(kBlocks + 2, true);
    expected.front() = false;
    expected.back() = false;
    EXPECT_EQ(counter().resets, kBlocks);
    EXPECT_EQ(counter().resetBeforeBlock, expected);
}

}  // namespace
