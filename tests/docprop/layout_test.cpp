// The tab strip and the layout of the panel and its six frames.
#include <string>
#include <vector>

#include "tests/docprop/panel_views.h"
#include "tests/support/panel_fixture.h"

namespace qel {
namespace {

using testing::Geometry;
using testing::geometry;
using testing::PanelTest;
using testing::tabKeys;
using testing::visibleFrames;

// Drives the layout through the two events that start it, a resize of the panel and a click on a
// tab. Most tests need no report, since the frames exist without one.
class LayoutTest : public PanelTest {
  protected:
    // The host gives the panel a new size.
    void resize(int w, int h) { panel().move(0, 0, w, h); }
    // Finds the frame by its control name, so "Macro" gives fraMacro. A key that matches no frame
    // falls back to fraGeneral, as a reference has to be returned.
    Frame& frameOf(const std::string& key) {
        DocProp& p = panel();
        for (Frame* f : {&p.fraGeneral, &p.fraDatabase, &p.fraExcel, &p.fraMacro, &p.fraRelated,
                         &p.fraWhereUsed})
            if (f->name() == "fra" + key) return *f;
        return p.fraGeneral;
    }
};

// The frame of each tab and where its main control goes in a frame of fw x fh.
struct FrameCase {
    const char* key;
    const char* frame;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    Control& (*main)(DocProp&);
    // Left and top of the main control before the layout, and the expected geometry.
    Geometry (*expected)(int left, int top, int fw, int fh);
};

// The numbers are offsets inside the frame. For a panel of 12000 x 9000 the frame is 11820 x 8550,
// which makes the macro text 11640 x 7370 and each of the two link lists 11640 x 7850.
const FrameCase kFrames[] = {
    {"General", "fraGeneral", [](DocProp& p) -> Control& { return p.txtRepDescription; },
     [](int l, int t, int fw, int fh) {
         // Keeps its own left and top and leaves 100 free at the right and at the bottom.
         return Geometry{l, t, fw - l - 100, fh - t - 100};
     }},
    {"Database", "fraDatabase", [](DocProp& p) -> Control& { return p.txtSQLString; },
     [](int, int t, int fw, int fh) {
         return Geometry{75, t, fw - 200, fh - t - 100};
     }},
    {"Excel", "fraExcel", [](DocProp& p) -> Control& { return p.grdCols; },
     [](int l, int t, int fw, int fh) {
         // With a left of 120 before the layout and a frame 11820 wide, the grid lands at 75 with
         // a width of 11820 - 120 - 100 = 11600, not the 11645 that the new left would give.
         return Geometry{75, t, fw - l - 100, fh - t - 100};
     }},
    {"Macro", "fraMacro", [](DocProp& p) -> Control& { return p.txtMacro; },
     [](int, int, int fw, int fh) {
         return Geometry{75, 1080, fw - 180, fh - 1180};
     }},
    {"Related", "fraRelated", [](DocProp& p) -> Control& { return p.lstRelated; },
     [](int, int, int fw, int fh) {
         return Geometry{75, 600, fw - 180, fh - 700};
     }},
    {"WhereUsed", "fraWhereUsed", [](DocProp& p) -> Control& { return p.lstWhereUsed; },
     [](int, int, int fw, int fh) {
         return Geometry{75, 600, fw - 180, fh - 700};
     }},
};

class FrameLayoutTest : public LayoutTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameLayoutTest, SelectingTheTabShowsItsFrameLaidOutForThePanel) {
    DocProp& p = panel();
    const FrameCase& c = GetParam();
    Control& main = c.main(p);
    // The Excel grid's left is moved to 75 but its width uses the left before the move.
    main.setLeft(120);
    // Read before the resize and the click, because the layout may overwrite both values.
    const int left = main.left(), top = main.top();
    // The resize comes first, so a tab that is not yet selected gets its layout from the click
    // alone.
    resize(12000, 9000);
    p.TabStrip1.clickTab(c.key);

    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{c.frame});
    EXPECT_EQ(p.TabStrip1.selectedItem()->key(), c.key);
    EXPECT_EQ(geometry(p.TabStrip1), (Geometry{0, 0, 12000, 9000}));
    Frame& f = frameOf(c.key);
    // Margins of 90 at the left, right and bottom and 360 at the top for the tabs: 180 off the
    // width and 450 off the height.
    EXPECT_EQ(geometry(f), (Geometry{90, 360, 12000 - 180, 9000 - 450}));
    EXPECT_EQ(geometry(main), c.expected(left, top, f.width(), f.height()));
}

INSTANTIATE_TEST_SUITE_P(Tabs, FrameLayoutTest, ::testing::ValuesIn(kFrames),
                         [](const auto& tc) { return std::string(tc.param.key); });

TEST_F(LayoutTest, ResizeMovesOnlyTheSelectedFrameAndTheNextSelectionCatchesUp) {
    DocProp& p = panel();
    // Taken before the first resize. It also serves as the expected geometry of the four other
    // hidden frames, which share the same designed position and size.
    const Geometry macroBefore = geometry(p.fraMacro);
    resize(15000, 11000);
    EXPECT_EQ(geometry(p.TabStrip1), (Geometry{0, 0, 15000, 11000}));
    EXPECT_EQ(geometry(p.fraGeneral), (Geometry{90, 360, 14820, 10550}));
    EXPECT_EQ(geometry(p.fraMacro), macroBefore);
    for (Frame* f : {&p.fraDatabase, &p.fraExcel, &p.fraRelated, &p.fraWhereUsed})
        EXPECT_EQ(geometry(*f), macroBefore) << f->name() << " keeps the designed size";

    // Selecting the tab applies the panel size that the hidden frame missed.
    p.TabStrip1.clickTab("Macro");
    EXPECT_EQ(geometry(p.fraMacro), (Geometry{90, 360, 14820, 10550}));
    EXPECT_EQ(geometry(p.txtMacro), (Geometry{75, 1080, 14820 - 180, 10550 - 1180}));
    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraMacro"});
}

TEST_F(LayoutTest, TinyPanelSkipsTheRefusedMovesAndKeepsTheFrame) {
    DocProp& p = panel();
    p.TabStrip1.clickTab("Related");
    // Taken after the click, so it holds the last layout that succeeded, which the refused moves
    // must leave in place.
    const Geometry frame = geometry(p.fraRelated), list = geometry(p.lstRelated);
    for (auto [w, h] :
         {std::pair{0, 0}, std::pair{179, 5000}, std::pair{5000, 449}, std::pair{100, 100}}) {
        // The pairs go one unit past the limits: 179 - 180 and 449 - 450 both give -1, so width
        // alone and height alone are each enough for a refusal. The tab strip has no margins and
        // accepts even 0 x 0.
        resize(w, h);
        EXPECT_EQ(geometry(p.TabStrip1), (Geometry{0, 0, w, h})) << w << "x" << h;
        EXPECT_EQ(geometry(p.fraRelated), frame) << w << "x" << h;
        EXPECT_EQ(geometry(p.lstRelated), list) << w << "x" << h;
        // Leaving the tab and coming back runs the layout through the selection as well. The frame
        // must still be shown although its move is refused.
        p.TabStrip1.clickTab("General");
        p.TabStrip1.clickTab("Related");
        EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraRelated"});
    }
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(LayoutTest, FrameTooSmallForItsMainControlKeepsTheControlsSize) {
    DocProp& p = panel();
    const Geometry description = geometry(p.txtRepDescription);
    // A frame 1850 wide: the description at left 1800 would get a width of -50.
    resize(1850 + 180, 6600);
    EXPECT_EQ(p.fraGeneral.width(), 1850);
    EXPECT_EQ(geometry(p.txtRepDescription), description);

    // Height alone too small: the whole move is refused too.
    resize(12000, 2700 + 99 + 450);
    EXPECT_EQ(geometry(p.txtRepDescription), description);

    resize(12000, 9000);
    // Refused moves leave nothing behind: once there is room, the usual rule applies from the
    // unchanged left and top.
    EXPECT_EQ(geometry(p.txtRepDescription),
              (Geometry{description[0], description[1], 11820 - description[0] - 100,
                        8550 - description[1] - 100}));
}

TEST_F(LayoutTest, VeryLargePanelIsFilled) {
    DocProp& p = panel();
    // Large, yet below the 32-bit limit of 2,147,483,647, so the sizes themselves do not overflow.
    const int big = 1'000'000'000;
    resize(big, big);
    p.TabStrip1.clickTab("WhereUsed");
    EXPECT_EQ(geometry(p.TabStrip1), (Geometry{0, 0, big, big}));
    EXPECT_EQ(geometry(p.fraWhereUsed), (Geometry{90, 360, big - 180, big - 450}));
    // The margins of frame and list add up: 180 + 180 = 360 in width and 450 + 700 = 1150 in
    // height.
    EXPECT_EQ(geometry(p.lstWhereUsed), (Geometry{75, 600, big - 360, big - 1150}));
}

TEST_F(LayoutTest, LoadMeLaysOutAndShowsTheSelectedTabsFrame) {
    const int32_t folder = app().CreateCategory(1, "Sales");
    const int32_t report = app().CreateReport(folder, "Turnover", 0);
    DocProp& p = panel();
    p.TabStrip1.clickTab("Excel");
    // The host resized the panel without telling it (no resize event): LoadMe lays it out.
    p.TabStrip1.move(0, 0, 1, 1);
    p.LoadMe(report, "", "");
    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraExcel"});
    EXPECT_EQ(geometry(p.TabStrip1), (Geometry{0, 0, p.width(), p.height()}));

    // A folder has just the General tab, so the selected Excel tab disappears and the selection
    // has to fall back to General.
    p.LoadMe(folder, "", "", true);
    EXPECT_EQ(tabKeys(p), std::vector<std::string>{"General"});
    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraGeneral"});
    EXPECT_EQ(geometry(p.fraGeneral), (Geometry{90, 360, p.width() - 180, p.height() - 450}));
}

TEST_F(LayoutTest, NoTabLeftMakesTheReportLoadReportTheSelectionError) {
    DocProp& p = panel();
    while (p.TabStrip1.tabs().count() > 0) p.RemuveTab(1);
    // An id the library does not know: no document type, so no tab comes back.
    p.LoadMe(777, "", "Ann");
    // With no tab left there is no selected item, and using it raises kObjectNotSet, which LoadMe
    // reports in a box.
    ASSERT_EQ(desktop.messages().size(), 1u);
    testing::expectErrorBox(desktop.lastMessage(), err::kObjectNotSet, "LoadMe()");
    EXPECT_EQ(p.txtCheckOut.text(), "Ann") << "set before the tab selection";

    // A folder load ignores it.
    desktop.clearCalls();
    // Id 1 is the category named "Reports". The name check shows that the load filled the panel
    // and did not merely stay silent.
    p.LoadMe(1, "", "", true);
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(p.txtRepName.text(), "Reports");
}

}  // namespace
}  // namespace qel
