// The one way crush-render reports a failure: thrown, printed once by main.
#pragma once

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace render {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // bad input, files, the plug-in's refusals
    kExitUsage = 2,    // the command line itself is malformed
};

class RenderError : public std::runtime_error {
public:
    explicit RenderError(const std::string& message, int status = kExitFailure)
        : std::runtime_error(message), exitStatus(status) {}
    int status() const { return exitStatus; }

private:
    int exitStatus;
};

// A malformed command line.
inline RenderError usageError(const std::string& message) {
    return RenderError(message, kExitUsage);
}

// Prints one error line: "crush-render: error: <message>", on one line.
inline void printError(const std::string& message) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "crush-render: error: %s\n", line.c_str());
}

// 'text', quoted for a message.
inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace render
