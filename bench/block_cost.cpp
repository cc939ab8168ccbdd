// block_cost <module> <frames> <blocks>: runs <blocks> blocks of <frames>
// stereo frames of noise through a VST 2.4 module and nothing else, for
// instruction counts under callgrind. The cost of one block is the
// difference of two runs with different <blocks>, divided by that difference.
#include "bench_module.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: block_cost <module> <frames> <blocks>\n");
        return 2;
    }
    const int frames = std::atoi(argv[2]);
    const long blocks = std::atol(argv[3]);
    if (frames < 1 || frames > 4096 || blocks < 0) return 2;
    bench::BenchModule module;
    if (!module.open(argv[1], frames)) {
        std::fprintf(stderr, "block_cost: %s\n", module.error().c_str());
        return 1;
    }
    const int inputs = module.effect()->numInputs > 2 ? module.effect()->numInputs : 2;
    const int outputs = module.effect()->numOutputs > 2 ? module.effect()->numOutputs : 2;
    std::vector<std::vector<float>> in(static_cast<std::size_t>(inputs), std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(outputs), std::vector<float>(static_cast<std::size_t>(frames)));
    std::uint32_t r = 1;
    for (auto& channel : in) {
        for (float& x : channel) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            x = 0.9f * (static_cast<float>(static_cast<std::int32_t>(r >> 8) - (1 << 23)) / 8388608.0f);
        }
    }
    std::vector<float*> inPtr, outPtr;
    for (auto& c : in) inPtr.push_back(c.data());
    for (auto& c : out) outPtr.push_back(c.data());
    for (long b = 0; b < blocks; ++b) module.process(inPtr.data(), outPtr.data(), frames);
    std::printf("%g\n", static_cast<double>(out[0][static_cast<std::size_t>(frames - 1)]));
    return 0;
}
