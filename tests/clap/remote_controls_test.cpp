// Remote-control pages: the crusher's one page, pages made from the
// parameter list, declared pages with over-long names, and no extension for
// an effect without parameters.
#include "clap_fixture.h"
#include "test_effects.h"

#include <string>
#include <vector>

namespace clap_tests {
namespace {

using testsupport::ParamZoo;
using testsupport::RecordingEffect;

// The whole parameter array is copied, including the slots behind the last parameter, so every
// comparison made with it also checks that unused slots hold kInvalidId.
std::vector<clap::clap_id> idsOf(const clap::clap_remote_controls_page_t& page) {
    return std::vector<clap::clap_id>(page.param_ids, page.param_ids + clap::kRemoteControlsCount);
}

// The ids of the plug-in's parameters at `indices`, padded with "no parameter" to a page.
std::vector<clap::clap_id> slots(const host::ClapPlugin& plugin, const std::vector<std::uint32_t>& indices) {
    std::vector<clap::clap_id> out;
    for (const std::uint32_t i : indices) out.push_back(plugin.paramId(i));
    // Fills the rest of the page: {8, 9} becomes two ids followed by kInvalidId up to
    // kRemoteControlsCount. A list longer than a page would be cut here without notice.
    out.resize(clap::kRemoteControlsCount, clap::kInvalidId);
    return out;
}

TEST(ClapRemoteControls, TheCrusherHasOnePageOfItsFourParameters) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin));
    const auto* controls = plugin.extension<clap::clap_plugin_remote_controls_t>(clap::kExtRemoteControls);
    ASSERT_NE(controls, nullptr);
    // Both extension ids must lead to the same struct, compared by address, so a host gets the
    // same pages whichever id it asks for.
    EXPECT_EQ(plugin.extension(clap::kExtRemoteControlsCompat), controls);
    ASSERT_EQ(controls->count(plugin.plugin()), 1u);
    const std::vector<clap::clap_remote_controls_page_t> pages = plugin.remoteControlPages();
    ASSERT_EQ(pages.size(), 1u);
    const clap::clap_remote_controls_page_t& page = pages[0];
    EXPECT_STREQ(page.section_name, "QUARN Crush");
    EXPECT_EQ(page.page_id, 0u);
    EXPECT_STREQ(page.page_name, "Crush");
    EXPECT_EQ(idsOf(page), slots(plugin, {0, 1, 2, 3}));
    // The comparison above takes its ids from the plug-in's own parameter order. This one pins
    // down which parameter has to come first.
    EXPECT_EQ(idsOf(page)[0], idOf(quarn::QUARNCrush::kBits));
    EXPECT_FALSE(page.is_for_preset);

    clap::clap_remote_controls_page_t untouched;
    // A non-zero pattern makes any write to the struct visible. With a zeroed struct, a refused
    // call that cleared its output would go unnoticed.
    std::memset(&untouched, 0x5A, sizeof untouched);
    clap::clap_remote_controls_page_t out = untouched;
    // The only page has index 0, so index 1 is the first one out of range.
    EXPECT_FALSE(controls->get(plugin.plugin(), 1, &out));
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0) << "a refused page is left alone";
    EXPECT_FALSE(controls->get(plugin.plugin(), 0, nullptr));
    EXPECT_FALSE(controls->get(nullptr, 0, &out));
    EXPECT_EQ(controls->count(nullptr), 0u);
}

TEST(ClapRemoteControls, TenParametersMakeTwoPagesInDeclarationOrder) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.openEntry(InProcessModule<ParamZoo>::entry())) << plugin.error();
    const std::vector<clap::clap_remote_controls_page_t> pages = plugin.remoteControlPages();
    ASSERT_EQ(pages.size(), 2u);
    const std::string name = testsupport::kLongEffectName;
    EXPECT_EQ(pages[0].page_name, name);
    // Only the second page gets a number, counted from one: index 1 becomes " 2", while page_id
    // stays the plain index.
    EXPECT_EQ(pages[1].page_name, name + " 2");
    for (std::uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(pages[k].page_id, k);
        EXPECT_EQ(pages[k].section_name, name);
    }
    EXPECT_EQ(idsOf(pages[0]), slots(plugin, {0, 1, 2, 3, 4, 5, 6, 7}));
    // Eight of the ten parameters fill the first page. The last two open the second, whose other
    // six slots stay kInvalidId.
    EXPECT_EQ(idsOf(pages[1]), slots(plugin, {8, 9}));
}

// Declared pages, one with a name beyond the 255 bytes a page holds.
class PagedEffect : public RecordingEffect {
public:
    static inline const std::string kLongName = std::string(300, 'n');

    PagedEffect() {
        mpc::ParamInfo p;
        for (const char* id : {"a", "b", "c"}) {
            p.id = id;
            p.name = id;
            addParameter(p);
        }
        // Pages name parameters by id. Declared as a, b, c, the parameters have indices 0, 1 and
        // 2, so {"c", "a"} must come out as {2, 0}: the page's order counts, not the declaration
        // order.
        addRemoteControlPage(kLongName.c_str(), {"c", "a"});
        addRemoteControlPage("Second", {"b"});
    }
};

TEST(ClapRemoteControls, DeclaredPagesComeInOrderWithNamesBounded) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.openEntry(InProcessModule<PagedEffect>::entry())) << plugin.error();
    const std::vector<clap::clap_remote_controls_page_t> pages = plugin.remoteControlPages();
    ASSERT_EQ(pages.size(), 2u);
    // The terminator has to lie inside the array before the next line builds a string from it,
    // which would otherwise read past the end. Of the 300 characters, kNameSize - 1 remain.
    ASSERT_NE(std::memchr(pages[0].page_name, 0, clap::kNameSize), nullptr);
    EXPECT_EQ(std::string(pages[0].page_name), PagedEffect::kLongName.substr(0, clap::kNameSize - 1));
    EXPECT_EQ(idsOf(pages[0]), slots(plugin, {2, 0}));
    EXPECT_STREQ(pages[1].page_name, "Second");
    EXPECT_EQ(idsOf(pages[1]), slots(plugin, {1}));

    host::ClapPlugin bare;
    // RecordingEffect adds no parameters of its own here, so neither id may return an extension.
    ASSERT_TRUE(bare.openEntry(InProcessModule<RecordingEffect>::entry())) << bare.error();
    EXPECT_EQ(bare.extension(clap::kExtRemoteControls), nullptr);
    EXPECT_EQ(bare.extension(clap::kExtRemoteControlsCompat), nullptr);
}

}  // namespace
}  // namespace clap_tests
