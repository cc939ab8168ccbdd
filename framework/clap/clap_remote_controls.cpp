// The remote-controls extension: the core's pages of controls, one section
// named after the plug-in, unused slots holding no parameter.
#include "clap_instance.h"
#include "host_entry.h"
#include "text_copy.h"

#include <cstring>

namespace mpc::clapbind {
namespace {

using namespace clap;

// remoteControlsGet fills exactly kRemoteControlsCount slots from one core page; if core pages
// were larger, their last controls would be dropped silently.
static_assert(Plugin::kControlsPerPage == kRemoteControlsCount, "a page holds what CLAP's page holds");

std::uint32_t remoteControlsCount(const clap_plugin_t* p) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr) return 0;
    try {
        return static_cast<std::uint32_t>(instance->plugin->remoteControlPages().size());
    } catch (...) {
        // An exception leaving a noexcept function would terminate the host's process, so a
        // failure reads as having no pages.
        return 0;
    }
}

bool remoteControlsGet(const clap_plugin_t* p, std::uint32_t index, clap_remote_controls_page_t* out) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr || out == nullptr) return false;
    try {
        const Plugin& plugin = *instance->plugin;
        const std::vector<RemoteControlPage> pages = plugin.remoteControlPages();
        if (index >= pages.size()) return false;
        const RemoteControlPage& page = pages[index];
        // Cleared only once the index is known to be in range, so a call refused for its index
        // leaves the host's record untouched.
        std::memset(out, 0, sizeof *out);
        copyText(out->section_name, plugin.descriptor().name, kNameSize - 1);
        // The id is the page's position, so it stays stable only while the core keeps its page
        // order.
        out->page_id = index;
        copyText(out->page_name, page.name.c_str(), kNameSize - 1);
        for (std::size_t slot = 0; slot < kRemoteControlsCount; ++slot) {
            // A page with three parameters fills slots 0 to 2 and the rest get kInvalidId; the
            // zero left by memset could pass for a real id.
            out->param_ids[slot] = slot < page.params.size() ? plugin.parameterNumericId(page.params[slot]) : kInvalidId;
        }
        out->is_for_preset = false;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

const clap_plugin_remote_controls_t kRemoteControlsExtension = {hostEntry<&remoteControlsCount>, hostEntry<&remoteControlsGet>};

}  // namespace mpc::clapbind
