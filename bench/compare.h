// Side-by-side timing of two VST 2.4 modules (crush_bench --compare).
#pragma once

#include <string>

namespace bench {

// Times the module `ours` against `peer` in one run, round-robin, and prints
// a table: per block size, each module's cycles per stereo frame (median
// over rounds) and the median of the per-round ratios of their times, then a
// fit of cycles per block = fixed + per frame x frames for each. Returns the
// process's exit status.
int compareModules(const std::string& ours, const std::string& peer, double chainBound);

}  // namespace bench
