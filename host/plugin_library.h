// One plug-in library file opened with dlopen, and its VST 2.4 entry point.
#pragma once

#include "vst_abi.h"

#include <string>

namespace host {

class PluginLibrary {
public:
    using EntryProc = vst::AEffect* (*)(vst::audioMasterCallback host);

    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;

    // Opens `path` (RTLD_NOW | RTLD_LOCAL) and finds VSTPluginMain, else the
    // older name of the entry point, main. On failure
    // returns false, leaves nothing open and explains why in error().
    bool open(const std::string& path);
    // dlclose; safe to call when nothing is open.
    void close();

    bool isOpen() const { return handle != nullptr; }
    EntryProc entry() const { return entryProc; }
    const std::string& path() const { return filePath; }
    const std::string& error() const { return lastError; }

private:
    void* handle = nullptr;
    EntryProc entryProc = nullptr;
    std::string filePath;
    std::string lastError;
};

}  // namespace host
