// Where crush-render finds the plug-in, as hosts look for one.
#include "plugin_lookup.h"

#include "pending_file.h"
#include "render_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace render {

namespace {

constexpr const char* kPluginFile = "crush_plugin.so";

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "";
    return folderOf(std::string(buffer, static_cast<std::size_t>(length)));
}

// The folders hosts search for plug-ins: $VST_PATH and $LXVST_PATH when
// either is set, else ~/.vst, /usr/local/lib/vst, /usr/lib/vst.
std::vector<std::string> pluginFolders() {
    std::vector<std::string> folders;
    for (const char* variable : {"VST_PATH", "LXVST_PATH"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr) continue;
        std::string list = value;
        std::size_t at = 0;
        while (at <= list.size()) {
            const std::size_t colon = std::min(list.find(':', at), list.size());
            if (colon > at) folders.push_back(list.substr(at, colon - at));
            at = colon + 1;
        }
        if (folders.empty()) folders.emplace_back();  // set but empty: search nowhere
    }
    if (!folders.empty()) {
        folders.erase(std::remove(folders.begin(), folders.end(), std::string()), folders.end());
        return folders;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') folders.push_back(std::string(home) + "/.vst");
    folders.emplace_back("/usr/local/lib/vst");
    folders.emplace_back("/usr/lib/vst");
    return folders;
}

std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The first of `names` in `folders` that is a file.
std::string findIn(const std::vector<std::string>& folders, const std::vector<std::string>& names) {
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            if (isRegularFile(path)) return resolvedPath(path);
        }
    }
    return "";
}

std::string joined(const std::vector<std::string>& folders) {
    std::string text;
    for (const std::string& f : folders) text += (text.empty() ? "" : ", ") + f;
    return text.empty() ? "no folder" : text;
}

}  // namespace

// The plug-in of --plugin: a path as given, a bare name in the current
// folder and then where hosts look. Without --plugin: next to this program,
// the install layout (bin/ and lib/vst/), then where hosts look. The plug-in
// of a build is next to its crush-render, so no build path is compiled in.
std::string pluginPath(const Options& options) {
    const std::vector<std::string> folders = pluginFolders();
    if (!options.plugin.empty()) {
        // dlopen looks a bare file name up in the library path, not here.
        if (options.plugin.find('/') != std::string::npos) return options.plugin;
        std::vector<std::string> names{options.plugin};
        if (options.plugin.size() < 3 ||
            options.plugin.compare(options.plugin.size() - 3, 3, ".so") != 0) {
            names.push_back(options.plugin + ".so");
        }
        std::vector<std::string> where{"."};
        where.insert(where.end(), folders.begin(), folders.end());
        const std::string found = findIn(where, names);
        if (!found.empty()) return found;
        // Not found: let loading name the file in its message.
        return "./" + options.plugin;
    }
    std::vector<std::string> where;
    const std::string folder = executableFolder();
    if (!folder.empty()) {
        where.push_back(folder);
        where.push_back(folder + "/../lib/vst");
    }
    where.insert(where.end(), folders.begin(), folders.end());
    const std::string found = findIn(where, {kPluginFile});
    if (!found.empty()) return found;
    throw RenderError(std::string("no ") + kPluginFile + " found next to crush-render or in " +
                      joined(folders) + "; name one with --plugin FILE");
}

}  // namespace render
