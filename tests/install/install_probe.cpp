// install_probe <vst2|lv2|clap>: finds the plug-in where a host of that
// format looks for it and runs one block through it with our hosts.
//   vst2  $VST_PATH or $LXVST_PATH, else ~/.vst, /usr/local/lib/vst, /usr/lib/vst:
//         crush_plugin.so
//   lv2   $LV2_PATH, else ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2: the bundle
//         whose manifest.ttl names urn:quarn:crush, and the binary it names
//   clap  the folders of $CLAP_PATH, then ~/.clap and /usr/lib/clap: the
//         first .clap file (subfolders included) that makes quarn.crush
// Prints the file found; exits 1 when none is found or it does not run.
#include "clap_host.h"
#include "lv2_host.h"
#include "vst_host.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFrames = 64;

// Splits at colons and drops empty parts. For "/a::/b" the first colon is at 2 and gives "/a", the
// second is at 3 where `at` already stands and gives nothing, and the rest gives "/b". An empty
// list gives no folders.
std::vector<std::string> splitPath(const char* value) {
    std::vector<std::string> folders;
    std::string list = value;
    std::size_t at = 0;
    while (at <= list.size()) {
        // After the last colon find returns npos; min turns that into the end of the text, so the
        // last folder is cut like the others and the next `at` ends the loop.
        const std::size_t colon = std::min(list.find(':', at), list.size());
        if (colon > at) folders.push_back(list.substr(at, colon - at));
        at = colon + 1;
    }
    return folders;
}

std::string home() {
    const char* value = std::getenv("HOME");
    return value != nullptr ? value : "";
}

// The variable's folders when it is set, else the defaults (under $HOME where relative).
std::vector<std::string> searchPath(std::vector<const char*> variables, std::vector<std::string> defaults) {
    for (const char* variable : variables) {
        // The first variable that is set wins, even when its value is empty: the result is then an
        // empty list and the defaults are not used.
        if (const char* value = std::getenv(variable)) return splitPath(value);
    }
    for (std::string& folder : defaults) {
        // Only the leading ~ is replaced, so "~/.vst" becomes $HOME followed by "/.vst". With HOME
        // unset it becomes "/.vst".
        if (folder[0] == '~') folder = home() + folder.substr(1);
    }
    return defaults;
}

// stat follows symbolic links, so a link to a regular file counts as a file. A folder or a path
// that does not exist gives false.
bool isFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Returns full paths in the order readdir gives them, which is not sorted. A folder that cannot be
// opened gives an empty list, so callers pass over missing folders without a check of their own.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Besides hidden names this drops "." and "..", without which clapFiles would descend
            // into the same folder again and into its parent.
            if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// A file that cannot be opened reads as empty text, which lv2Binary treats like a manifest that
// does not name the plug-in.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The size is tested first because text.size() - n is unsigned and would wrap round for a text
// shorter than the ending.
bool endsWith(const std::string& text, const char* end) {
    const std::size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Like runLv2 and runClap, returns an empty text when the plug-in ran and the reason when it did
// not; report() turns that into the exit code.
std::string runVst(const std::string& path) {
    host::LoadedPlugin plugin(64);
    if (!plugin.open(path)) return plugin.error();
    // The rate and block size are set while the plug-in is still suspended, so that it is prepared
    // when resume() switches it on.
    plugin.setSampleRate(48000.0f);
    plugin.setBlockSize(kFrames);
    plugin.resume();
    std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.25f), outL(kFrames), outR(kFrames);
    float* ins[] = {inL.data(), inR.data()};
    float* outs[] = {outL.data(), outR.data()};
    plugin.process(ins, outs, kFrames);
    plugin.suspend();
    // The name is asked for while the instance is open and kept in a string of its own, because it
    // is compared after close().
    const std::string name = plugin.effectName().text;
    plugin.close();
    return name == "QUARN Crush" ? "" : "the plug-in is '" + name + "'";
}

std::string runLv2(const std::string& binary) {
    host::Lv2Plugin plugin;
    if (!plugin.open(binary, "urn:quarn:crush", 48000.0)) return plugin.error();
    // in_l, in_r, out_l, out_r, then one control port per parameter.
    std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.25f), outL(kFrames), outR(kFrames);
    // The plug-in reads the controls through the connected addresses while it runs, so this array
    // and the audio buffers have to outlive run().
    float controls[4] = {4.0f, 12.0f, 35.0f, 100.0f};
    plugin.connect(0, inL.data());
    plugin.connect(1, inR.data());
    plugin.connect(2, outL.data());
    plugin.connect(3, outR.data());
    for (std::uint32_t i = 0; i < 4; ++i) plugin.connect(4 + i, &controls[i]);
    plugin.activate();
    plugin.run(kFrames);
    plugin.deactivate();
    plugin.close();
    return "";
}

std::string runClap(const std::string& path) {
    host::ClapPlugin plugin;
    if (!plugin.open(path, "quarn.crush")) return plugin.error();
    // Accepts blocks of 1 to kFrames frames. The || stops at the first failure, so processing is
    // started only on an activated plug-in.
    if (!plugin.activate(48000.0, 1, kFrames) || !plugin.startProcessing()) return "does not activate";
    std::vector<std::vector<float>> inputs{std::vector<float>(kFrames, 0.25f), std::vector<float>(kFrames, -0.25f)};
    std::vector<std::vector<float>> outputs;
    plugin.process(inputs, outputs);
    plugin.stopProcessing();
    plugin.deactivate();
    plugin.close();
    return "";
}

// Every .clap file under `folder`, subfolders included.
void clapFiles(const std::string& folder, std::vector<std::string>& found) {
    for (const std::string& entry : entries(folder)) {
        if (isFile(entry)) {
            // A folder whose name ends in .clap is not a regular file, so it is searched like
            // other folders and not reported itself.
            if (endsWith(entry, ".clap")) found.push_back(entry);
        } else {
            clapFiles(entry, found);
        }
    }
}

// The LV2 binary a bundle's manifest names for the plug-in; empty when it names none.
std::string lv2Binary(const std::string& bundle) {
    const std::string manifest = readText(bundle + "/manifest.ttl");
    // The manifest is searched as plain text, so the URI has to stand there in full between angle
    // brackets, not as a prefixed name.
    if (manifest.find("<urn:quarn:crush>") == std::string::npos) return "";
    const std::size_t at = manifest.find("lv2:binary <");
    if (at == std::string::npos) return "";
    const std::size_t from = at + std::strlen("lv2:binary <");
    // In the bundle /x/crush.lv2, "lv2:binary <crush.so>" gives /x/crush.lv2/crush.so. Without a
    // closing bracket there is no name to take and the result is empty.
    const std::size_t to = manifest.find('>', from);
    return to == std::string::npos ? "" : bundle + "/" + manifest.substr(from, to - from);
}

// On success the path stands alone on its line, so a script can take the output as it is;
// otherwise the reason follows it and the exit code is 1.
int report(const std::string& path, const std::string& problem) {
    if (!problem.empty()) {
        std::printf("%s: %s\n", path.c_str(), problem.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument or more than one the format stays empty, matches no branch and ends in the
    // usage text with exit code 2.
    const std::string format = argc == 2 ? argv[1] : "";
    if (format == "vst2") {
        for (const std::string& folder : searchPath({"VST_PATH", "LXVST_PATH"},
                                                    {"~/.vst", "/usr/local/lib/vst", "/usr/lib/vst"})) {
            const std::string path = folder + "/crush_plugin.so";
            // The first file found decides the result: if it does not run, later folders are not
            // tried.
            if (isFile(path)) return report(path, runVst(path));
        }
    } else if (format == "lv2") {
        for (const std::string& folder : searchPath({"LV2_PATH"}, {"~/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2"})) {
            for (const std::string& bundle : entries(folder)) {
                const std::string binary = lv2Binary(bundle);
                if (!binary.empty()) return report(binary, runLv2(binary));
            }
        }
    } else if (format == "clap") {
        std::vector<std::string> folders;
        // CLAP_PATH adds to the standard folders and is searched before them, whereas searchPath
        // lets a variable replace its defaults.
        if (const char* value = std::getenv("CLAP_PATH")) folders = splitPath(value);
        folders.push_back(home() + "/.clap");
        folders.push_back("/usr/lib/clap");
        for (const std::string& folder : folders) {
            std::vector<std::string> files;
            clapFiles(folder, files);
            for (const std::string& file : files) {
                host::ClapPlugin plugin;
                // A .clap file may hold other plug-ins, so it counts only if it makes quarn.crush.
                // This trial instance is closed again and runClap opens its own.
                if (plugin.open(file, "quarn.crush")) {
                    plugin.close();
                    return report(file, runClap(file));
                }
            }
        }
    } else {
        std::fprintf(stderr, "usage: install_probe <vst2|lv2|clap>\n");
        return 2;
    }
    std::printf("no QUARN Crush where %s hosts look\n", format.c_str());
    return 1;
}
