// Pages of controls: made from the parameter list, eight to a page, when the
// effect declares none; the declared ones, in order, when it does.
#include "recording_effect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::RecordingEffect;

// Gives its parameters the ids "p0", "p1" and so on, so the number in an id equals the parameter's
// index. One ParamInfo is reused and only its id changes.
class NumberedEffect : public RecordingEffect {
public:
    explicit NumberedEffect(int count) {
        mpc::ParamInfo p;
        for (int i = 0; i < count; ++i) {
            p.id = "p" + std::to_string(i);
            addParameter(p);
        }
    }
};

struct Page {
    std::string name;
    std::vector<std::int32_t> params;
};

// The result owns its strings and indices, so it stays valid after a temporary effect passed in is
// gone.
std::vector<Page> pagesOf(const mpc::Plugin& plugin) {
    std::vector<Page> out;
    for (const mpc::RemoteControlPage& page : plugin.remoteControlPages()) out.push_back({page.name, page.params});
    return out;
}

void expectPages(const std::vector<Page>& got, const std::vector<Page>& want) {
    // Stops before the loop could index a page that was not made.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << "page " << i;
        EXPECT_EQ(got[i].params, want[i].params) << "page " << i;
    }
}

TEST(RemoteControls, WithoutDeclarationsTheParametersFillPagesOfEight) {
    const std::string name = testsupport::kRecordingDescriptor.name;
    // The first page has the bare effect name and numbering starts at 2. With 17 parameters the
    // split is 8 + 8 + 1, so the third page holds only index 16. No parameters give no page, not
    // an empty one.
    const struct {
        int params;
        std::vector<Page> pages;
    } table[] = {
        {0, {}},
        {1, {{name, {0}}}},
        {8, {{name, {0, 1, 2, 3, 4, 5, 6, 7}}}},
        {9, {{name, {0, 1, 2, 3, 4, 5, 6, 7}}, {name + " 2", {8}}}},
        {17, {{name, {0, 1, 2, 3, 4, 5, 6, 7}}, {name + " 2", {8, 9, 10, 11, 12, 13, 14, 15}}, {name + " 3", {16}}}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.params);
        expectPages(pagesOf(NumberedEffect(row.params)), row.pages);
    }
}

TEST(RemoteControls, DeclaredPagesReplaceTheGeneratedOnes) {
    NumberedEffect fx(10);
    // Ids turn into indices in the order given, so "p9", "p0" becomes 9, 0. Parameters on no
    // declared page, such as "p1", get no extra page.
    fx.addRemoteControlPage("Last first", {"p9", "p0"});
    fx.addRemoteControlPage("Middle", {"p4", "p5", "p6"});
    expectPages(pagesOf(fx), {{"Last first", {9, 0}}, {"Middle", {4, 5, 6}}});
}

}  // namespace
