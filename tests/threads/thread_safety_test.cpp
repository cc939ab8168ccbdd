// Processing on one thread while others change parameters, programs and
// state, and the reset request handed between them. ThreadSanitizer
// (native-tsan) judges the races; the checks here judge the outcome.
#include "in_process.h"
#include "plugin.h"
#include "quarn_crush.h"
#include "signals.h"
#include "test_effects.h"
#include "vst_abi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using quarn::QUARNCrush;

constexpr std::int32_t kBlock = 64;

// Processes blocks of noise on its own thread, in place, until told to stop
// (after at least kMinBlocks); notes whether every output sample was finite.
class AudioThread {
public:
    // The stop flag is looked at only from block index 2000 on, so a control thread that finishes
    // early still leaves at least 2001 blocks processed.
    static constexpr long kMinBlocks = 2000;
    // Ends the loop if no stop ever arrives, so that a hung test fails through stoppedWhenTold()
    // instead of running forever.
    static constexpr long kMaxBlocks = 2000000;

    template <class Process>
    explicit AudioThread(Process process)
        : thread_([this, process] {
              const std::vector<float> source = testsupport::noise(4096, 3);
              std::vector<float> left(kBlock), right(kBlock);
              float* io[2] = {left.data(), right.data()};
              for (blocks_ = 0; blocks_ < kMaxBlocks; ++blocks_) {
                  for (std::int32_t i = 0; i < kBlock; ++i) {
                      // The noise repeats after 64 blocks: block 64 starts at 4096 % 4096 = 0
                      // again.
                      const std::size_t at = static_cast<std::size_t>((blocks_ * kBlock + i) % 4096);
                      left[static_cast<std::size_t>(i)] = 0.9f * source[at];
                      right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
                  }
                  process(io, kBlock);
                  for (std::int32_t i = 0; i < kBlock; ++i) {
                      // Once false it stays false, so a single NaN or infinity in any block is
                      // remembered until the end.
                      finite_ = finite_ && std::isfinite(left[static_cast<std::size_t>(i)]) &&
                                std::isfinite(right[static_cast<std::size_t>(i)]);
                  }
                  running_.store(true);
                  // Leaving by break skips the increment, so blocks_ stays below kMaxBlocks; only
                  // running out of blocks brings it up to the limit.
                  if (blocks_ >= kMinBlocks && stop_.load()) break;
              }
          }) {}

    // Blocks until the first block is done.
    void awaitRunning() const {
        while (!running_.load()) std::this_thread::yield();
    }
    void stopAndJoin() {
        // Must run once before the object is destroyed: destroying a std::thread that was not
        // joined terminates the program. The join also makes the plain members finite_ and blocks_
        // readable from the calling thread.
        stop_.store(true);
        thread_.join();
    }
    // After stopAndJoin.
    bool allFinite() const { return finite_; }
    bool stoppedWhenTold() const { return blocks_ < kMaxBlocks; }

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    // Plain members written by the audio thread alone; others may read them only after the join.
    bool finite_ = true;
    long blocks_ = 0;
    std::thread thread_;  // last: starts once the members above exist
};

TEST(CrusherThreads, ControlChangesDuringProcessingDoNotRace) {
    QUARNCrush crusher;
    // The callback holds the crusher by reference, so the crusher is declared first and outlives
    // the thread that uses it.
    AudioThread audio([&](float** io, std::int32_t frames) {
        crusher.processBlock({io, io, frames}, mpc::TransportInfo{});
    });

    std::thread control([&] {
        audio.awaitRunning();
        std::vector<std::uint8_t> chunk;
        for (int i = 0; i < 20000; ++i) {
            // Walks indices 0 to 3 with values from 0.00 to 1.00 in steps of 0.01; the read on the
            // next line takes the neighbouring index.
            crusher.setNormalized(i % 4, static_cast<float>(i % 101) / 100.0f);
            (void)crusher.normalizedValue((i + 1) % 4);
            if (i % 64 == 0) crusher.setProgram((i / 64) % 5);
            // State is saved at i = 0, 1024, 2048 and so on, and loaded half way between, at 512,
            // 1536 and so on. The chunk is therefore filled before its first load.
            if (i % 1024 == 0) chunk = crusher.saveState();
            if (i % 1024 == 512) {
                EXPECT_TRUE(crusher.loadState(chunk.data(), chunk.size()));
            }
        }
        // This thread is the only one that sets values, so its last write must survive: 50 is
        // expected back as 0.5 normalized.
        crusher.setParameterPlain(QUARNCrush::kMix, 50.0f);
    });

    control.join();
    audio.stopAndJoin();
    EXPECT_TRUE(audio.allFinite());
    EXPECT_TRUE(audio.stoppedWhenTold());
    EXPECT_EQ(crusher.normalizedValue(QUARNCrush::kMix), 0.5f);
}

// Through the VST 2.4 binding: one thread selects programs, another reads
// the current one, the audio thread processes.
TEST(CrusherThreads, ProgramSelectionWhileReadingAndProcessing) {
    testsupport::InProcess<QUARNCrush> plugin;
    // InProcess has its own effect(), which returns the C++ object and hides the base's; the
    // qualified call gets the VST record.
    vst::AEffect* effect = plugin.host::LoadedPlugin::effect();
    constexpr int kSelections = 5000;
    constexpr vst::VstIntPtr kLast = 3;

    AudioThread audio([&](float** io, std::int32_t frames) { effect->processReplacing(effect, io, io, frames); });
    std::atomic<bool> selecting{true};
    // Not atomic: only the reader writes it, and the test looks at it after joining the reader.
    bool inRange = true;
    std::atomic<long> reads{0};
    std::thread reader([&] {
        audio.awaitRunning();
        // Reading before testing the flag guarantees one read, which the selector waits for; with
        // the test first, a late reader could leave without any.
        do {
            const vst::VstIntPtr program = effect->dispatcher(effect, vst::effGetProgram, 0, 0, nullptr, 0.0f);
            inRange = inRange && program >= 0 && program < 5;
            ++reads;
        } while (selecting.load());
    });
    std::thread selector([&] {
        audio.awaitRunning();
        while (reads.load() == 0) std::this_thread::yield();  // overlap with the reader for sure
        // The loop ends on 4999 % 6 = 1, so finding program 3 afterwards proves that the final
        // selection below took effect.
        for (int i = 0; i < kSelections; ++i) {
            effect->dispatcher(effect, vst::effSetProgram, 0, i % 6, nullptr, 0.0f);  // 5: refused
        }
        effect->dispatcher(effect, vst::effSetProgram, 0, kLast, nullptr, 0.0f);
        selecting.store(false);
    });

    selector.join();
    reader.join();
    audio.stopAndJoin();
    EXPECT_TRUE(inRange);
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(audio.allFinite());
    EXPECT_EQ(plugin.dispatch(vst::effGetProgram), kLast);
    // The program's values arrived whole: "Broken Radio" is 4 bits.
    EXPECT_EQ(plugin.effect().parameterPlainValue(QUARNCrush::kBits), 4.0f);
}

// --- Reset requests ---------------------------------------------------------------

class ResetRequests : public ::testing::Test {
protected:
    // No audio buffers are passed, as these tests look only at the order of calls in the log.
    void processBlock() { effect.processBlock({nullptr, nullptr, 16}, mpc::TransportInfo{}); }

    testsupport::ProgramEffect effect;
};

TEST_F(ResetRequests, SeveralBetweenTwoBlocksMakeOneReset) {
    processBlock();
    const std::vector<std::uint8_t> chunk = effect.saveState();

    // Four requests, three program changes and one state load, come between two blocks. The log
    // must show one reset before the next block and none before the one after it.
    effect.setProgram(1);
    effect.setProgram(0);
    ASSERT_TRUE(effect.loadState(chunk.data(), chunk.size()));
    effect.setProgram(1);
    processBlock();
    processBlock();

    const std::vector<std::string> expected = {"prepare 44100 128", "process 16", "reset", "process 16",
                                               "process 16"};
    EXPECT_EQ(effect.log, expected) << "a request must not reset by itself, several make one reset";
}

// Another thread requests a reset while each block runs; each request is
// served at the start of the following block, none is lost or served twice.
TEST_F(ResetRequests, RequestDuringBlockIsServedByTheNext) {
    constexpr int kBlocks = 300;
    std::atomic<int> inside{-1};
    std::atomic<int> requested{-1};
    effect.onProcess = [&](testsupport::RecordingEffect& self, mpc::ProcessContext&) {
        // The effect records the block before it calls this hook, so the size less one is the
        // index of the block now running.
        const int block = static_cast<int>(self.blocks.size()) - 1;
        // Handshake: the block announces itself and then waits until the requester has answered
        // with the same number. The request thus falls inside the block, and the -1 start values
        // match no block.
        inside.store(block, std::memory_order_release);
        while (requested.load(std::memory_order_acquire) != block) std::this_thread::yield();
    };

    std::thread requester([&] {
        for (int block = 0; block < kBlocks; ++block) {
            while (inside.load(std::memory_order_acquire) != block) std::this_thread::yield();
            // Block 0 selects program 0, which is already current; the expected log counts a reset
            // for that too.
            effect.setProgram(block % 2);
            requested.store(block, std::memory_order_release);
        }
    });
    for (int block = 0; block < kBlocks; ++block) processBlock();
    requester.join();
    // Without this the next block would hang: it would wait for the number 300, while the
    // requester stopped at 299.
    effect.onProcess = nullptr;
    // The first extra block serves the request made during block 299; the second shows that
    // nothing is left over.
    processBlock();
    processBlock();

    // No reset precedes the first block. Each of the 300 requests then adds one reset and one
    // block, and the last block comes without a reset: 302 blocks in all.
    std::vector<std::string> expected = {"prepare 44100 128", "process 16"};
    for (int block = 0; block < kBlocks; ++block) {
        expected.push_back("reset");
        expected.push_back("process 16");
    }
    expected.push_back("process 16");
    EXPECT_EQ(effect.log, expected);
}

}  // namespace
