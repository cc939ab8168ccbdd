// Side-by-side timing of two VST 2.4 modules (crush_bench --compare).
#pragma once

#include <string>

namespace bench {

// Times the module `ours` against `peer` in one run, round-robin, and prints
// a table per setting: per block size, each module's cycles per stereo frame
// (median over rounds) and the median of the per-round ratios of their
// times, then a fit of cycles per block = fixed + per frame x frames for
// each. The settings: like for like (ours at 8 bits, downsample 1, tone
// 100 %, mix 100 %; the peer's first parameter, a bit depth from 1 to 16 as
// MaBitcrush's, at 8), then each of our factory programs with the peer at
// the program's bit depth. Returns the process's exit status.
int compareModules(const std::string& ours, const std::string& peer, double chainBound);

}  // namespace bench
