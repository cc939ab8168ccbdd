// The signal paths that the running processor supports, for tests that run
// a case on each of them.
#pragma once

#include "crush_kernel_paths.h"

#include <vector>

namespace hardening {

inline std::vector<quarn::KernelPath> availablePaths() {
    std::vector<quarn::KernelPath> paths;
    for (const quarn::KernelPath path : quarn::kKernelPaths) {
        if (quarn::kernelPathAvailable(path)) paths.push_back(path);
    }
    return paths;
}

// Runs crushBlock on `path` until the end of the scope, then on the best one again.
class OnPath {
public:
    explicit OnPath(quarn::KernelPath path) : ok_(quarn::setKernelPathForTesting(path)) {}
    ~OnPath() { quarn::setKernelPathForTesting(quarn::bestKernelPath()); }
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace hardening
