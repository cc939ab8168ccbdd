// One render (an input file through the plug-in into an output file, or a
// stream), and a batch of them on several threads.
#pragma once

#include "options.h"

namespace render {

// A batch with failures: each was reported, the exit status remains.
struct BatchFailed {};

void runRender(const Options& options);
// Throws BatchFailed when any file failed; the others are written.
void runBatch(const Options& options);

}  // namespace render
