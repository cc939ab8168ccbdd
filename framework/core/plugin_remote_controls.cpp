// Pages of controls for hardware controllers: declared by parameter id, or
// made from the parameter list.
#include "plugin.h"

#include <string>

namespace mpc {

// Builds a local page that joins the list only at the end, so a throw adds none. The ids keep
// their given order, and their parameters must be declared first.
void Plugin::addRemoteControlPage(const char* name, std::initializer_list<std::string_view> ids) {
    // A null name becomes empty, as std::string must not be built from null, and fails the next
    // check.
    const std::string label = name != nullptr ? name : "";
    if (label.empty()) throw DeclarationError("control page without a name");
    if (ids.size() == 0 || ids.size() > kControlsPerPage) {
        throw DeclarationError("control page '" + label + "' must name 1 to 8 parameters");
    }
    RemoteControlPage page;
    page.name = label;
    for (const std::string_view id : ids) {
        const std::int32_t index = findParameter(id);
        if (index < 0) {
            throw DeclarationError("control page '" + label + "' names unknown parameter '" + std::string(id) + "'");
        }
        for (const std::int32_t known : page.params) {
            if (known == index) {
                throw DeclarationError("control page '" + label + "' names '" + std::string(id) + "' twice");
            }
        }
        page.params.push_back(index);
    }
    controlPages_.push_back(std::move(page));
}

std::vector<RemoteControlPage> Plugin::remoteControlPages() const {
    // One declared page is enough to drop the generated ones; a parameter it leaves out is not
    // added.
    if (!controlPages_.empty()) return controlPages_;
    std::vector<RemoteControlPage> pages;
    const auto perPage = static_cast<std::int32_t>(kControlsPerPage);
    // With 20 parameters, first is 0, 8 and 16: pages of 8, 8 and 4. Without parameters the result
    // is empty.
    for (std::int32_t first = 0; first < numParameters(); first += perPage) {
        RemoteControlPage page;
        page.name = descriptor_.name != nullptr ? descriptor_.name : "";
        // For first = 16 the number is 16 / 8 + 1 = 3.
        if (first > 0) page.name += " " + std::to_string(first / perPage + 1);
        for (std::int32_t i = first; i < first + perPage && i < numParameters(); ++i) page.params.push_back(i);
        pages.push_back(std::move(page));
    }
    return pages;
}

}  // namespace mpc
