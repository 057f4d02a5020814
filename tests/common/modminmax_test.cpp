/*
 * Checks that a dialog's position, size and window state survive closing and reopening, and that
 * dragging cannot shrink it below its minimum. The test dialog reads its placement from a settings
 * store on load, then hooks its size messages, and writes the placement back on unload. Several
 * tests therefore load, change the form, unload, and then read the store or reopen. Others plant
 * texts in the store for a bare form, or hand the message handler a record directly. Forms measure
 * in twips and the size record in pixels, at 15 twips to the pixel.
 */
#include "common/modMinMax.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel {
namespace {

using testing::ScriptedDesktop;

// One of the resizable dialogs as the placement sees it: its designed placement, the
// subclassing control, and the load, message and unload steps in their calling order.
struct ResizableDialog : Form {
    // The handlers are installed before anything loads the form, so onLoad starts from the
    // designed placement. The store and regional settings are held by reference and must outlive
    // the dialog, because onUnload writes through them.
    ResizableDialog(Desktop& d, std::string name, int minW, int minH, SettingsStore& s,
                    RegionalSettings& r)
        : Form(std::move(name), d), store(s), regional(r) {
        move(2000, 1500, 7000, 5000);
        onLoad = [this] {
            LoadWindowPlacement(*this, false, store, regional);
            SetMinMax(*this, Subclass1);
        };
        onUnload = [this] { SaveWindowPlacement(*this, false, store, regional); };
        // The minimums are captured by value because the constructor's arguments are gone when a
        // message arrives. The two -1 values leave the maximum in the record as it was filled in.
        Subclass1.onMessage = [minW, minH](int32_t& msg, intptr_t wParam, intptr_t& lParam,
                                           int32_t& result) {
            MinMaxMessage(msg, wParam, lParam, result, twipsToPixels(minW), twipsToPixels(minH), -1,
                          -1);
        };
    }
    Subclass Subclass1{this, "Subclass1"};
    SettingsStore& store;
    RegionalSettings& regional;
};

struct DialogKind {
    const char* name;
    int minW, minH;  // twips
    int pixW, pixH;  // the minimum in pixels
};
// The pixel columns are the twips divided by 15 and rounded: 5715 / 15 is exactly 381, while 2500
// / 15 is 166.67 and becomes 167.
const DialogKind kDialogs[] = {
    {"frmReports", 5715, 3000, 381, 200},
    {"frmReferences", 4530, 2500, 302, 167},
    {"frmMacros", 9105, 6510, 607, 434},
};

class PlacementTest : public ::testing::Test {
  protected:
    std::unique_ptr<ResizableDialog> make(const DialogKind& k) {
        return std::make_unique<ResizableDialog>(desktop, k.name, k.minW, k.minH, store, regional);
    }
    std::string stored(const std::string& key) {
        return store.GetSetting("QELDocProp", "Settings", key, "<missing>");
    }
    ScriptedDesktop desktop;
    MemorySettingsStore store;
    RegionalSettings regional;
};

TEST_F(PlacementTest, FirstUseOpensAsDesignedAndLeavesAllFiveKeys) {
    auto dlg = make(kDialogs[0]);
    dlg->ensureLoaded();
    EXPECT_EQ((std::vector<int>{dlg->left(), dlg->top(), dlg->width(), dlg->height()}),
              (std::vector<int>{2000, 1500, 7000, 5000}));
    EXPECT_EQ(store.size(), 0u);
    dlg->unload();
    EXPECT_EQ(stored("frmReportsWindowState"), "0");
    EXPECT_EQ(stored("frmReportsLeft"), "2000");
    EXPECT_EQ(stored("frmReportsTop"), "1500");
    EXPECT_EQ(stored("frmReportsWidth"), "7000");
    EXPECT_EQ(stored("frmReportsHeight"), "5000");
    EXPECT_EQ(store.size(), 5u);
}

TEST_F(PlacementTest, EachDialogRestoresItsOwnPlacement) {
    int offset = 0;
    for (const auto& k : kDialogs) {
        auto dlg = make(k);
        dlg->ensureLoaded();
        dlg->move(1200 + offset, 900 + offset, 8000 + offset, 7000 + offset);
        dlg->unload();
        offset += 100;
    }
    // All three dialogs are stored before the first is reopened, each shifted by a further 100
    // twips. If they shared keys, frmReports would come back at the last one's 1400 instead of
    // 1200.
    offset = 0;
    for (const auto& k : kDialogs) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(stored(std::string(k.name) + "Left"), std::to_string(1200 + offset));
        auto dlg = make(k);
        dlg->ensureLoaded();
        EXPECT_EQ((std::vector<int>{dlg->left(), dlg->top(), dlg->width(), dlg->height()}),
                  (std::vector<int>{1200 + offset, 900 + offset, 8000 + offset, 7000 + offset}));
        offset += 100;
    }
}

TEST_F(PlacementTest, ClosedMaximisedOpensMaximisedWithTheDesignedNormalPlacement) {
    auto dlg = make(kDialogs[2]);
    dlg->ensureLoaded();
    dlg->move(1200, 900, 9500, 7000);
    dlg->unload();  // closed normal: position and size stored
    dlg->ensureLoaded();
    dlg->setWindowState(WindowState::Maximized);
    dlg->unload();
    EXPECT_EQ(stored("frmMacrosWindowState"), "2");
    EXPECT_EQ(stored("frmMacrosLeft"), "1200");  // the last normal placement stays

    // The stored 1200, 900 is not applied under a maximised state, so going back to normal shows
    // the designed 2000, 1500.
    dlg->ensureLoaded();
    EXPECT_EQ(dlg->windowState(), WindowState::Maximized);
    dlg->setWindowState(WindowState::Normal);
    EXPECT_EQ((std::vector<int>{dlg->left(), dlg->top(), dlg->width(), dlg->height()}),
              (std::vector<int>{2000, 1500, 7000, 5000}));
    // This close happens in the normal state, so it overwrites the stored 1200 with 2000.
    dlg->unload();
    dlg->ensureLoaded();
    EXPECT_EQ(dlg->left(), 2000);
}

TEST_F(PlacementTest, KeepSizeLeavesTheSizeAlone) {
    Form f("frmReports", desktop);
    f.move(100, 200, 5000, 4000);
    SaveWindowPlacement(f, true, store, regional);
    EXPECT_EQ(store.size(), 3u);
    EXPECT_FALSE(store.has("QELDocProp", "Settings", "frmReportsWidth"));
    // The planted width of 9999 must be ignored while the planted left of 300 is applied: the flag
    // governs reading as well as writing.
    store.SaveSetting("QELDocProp", "Settings", "frmReportsWidth", "9999");
    store.SaveSetting("QELDocProp", "Settings", "frmReportsLeft", "300");
    LoadWindowPlacement(f, true, store, regional);
    EXPECT_EQ(f.left(), 300);
    EXPECT_EQ(f.width(), 5000);
}

TEST_F(PlacementTest, StoredTextsAreReadInTheRegionalSettings) {
    regional = RegionalSettings::german();
    Form f("frmReferences", desktop);
    // The comma is the decimal sign under the German settings, so 1200,6 rounds up to 1201.
    store.SaveSetting("QELDocProp", "Settings", "frmReferencesLeft", "1200,6");
    store.SaveSetting("QELDocProp", "Settings", "frmReferencesTop", "1000,5");
    LoadWindowPlacement(f, false, store, regional);
    EXPECT_EQ(f.left(), 1201);
    EXPECT_EQ(f.top(), 1000);  // a half goes to the even neighbour
    EXPECT_EQ(singleToText(1234.5f, regional), "1234,5");
    EXPECT_EQ(singleToText(1234.5f, RegionalSettings::unitedStates()), "1234.5");
    EXPECT_EQ(singleToText(12345678.0f, RegionalSettings::unitedStates()), "1.234568E+07");
}

TEST_F(PlacementTest, AStoredTextThatCannotBeReadCountsAsMissing) {
    struct Case {
        const char* key;
        const char* text;
    };
    // Values out of range count as unreadable too: the states 7 and -1, a width of 0 or below, and
    // 1e30, far beyond an int coordinate. &H2EE0 is hexadecimal for 12000, yet the height stays
    // 5000, so that notation is not accepted.
    const Case cases[] = {{"WindowState", "abc"}, {"WindowState", "7"}, {"WindowState", "40000"},
                          {"WindowState", "-1"},  {"Left", "left"},     {"Left", "1200 twips"},
                          {"Top", "1e30"},        {"Width", "-5"},      {"Width", "0"},
                          {"Height", "1E+40"},    {"Height", "&H2EE0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        MemorySettingsStore s;
        for (const char* item : {"WindowState", "Left", "Top", "Width", "Height"})
            s.SaveSetting("QELDocProp", "Settings", std::string("frmMacros") + item,
                          item == std::string("WindowState") ? "0" : "3000");
        // One key of an otherwise valid set is overwritten, so a bad text may cost only its own
        // item: with Left unreadable, left stays 1000 while top, width and height become 3000.
        s.SaveSetting("QELDocProp", "Settings", std::string("frmMacros") + c.key, c.text);
        Form f("frmMacros", desktop);
        f.move(1000, 2000, 7000, 5000);
        LoadWindowPlacement(f, false, s, regional);
        const std::string key = c.key;
        EXPECT_EQ(f.windowState(), WindowState::Normal);
        EXPECT_EQ(f.left(), key == "Left" ? 1000 : 3000);
        EXPECT_EQ(f.top(), key == "Top" ? 2000 : 3000);
        EXPECT_EQ(f.width(), key == "Width" ? 7000 : 3000);
        EXPECT_EQ(f.height(), key == "Height" ? 5000 : 3000);
    }
}

TEST_F(PlacementTest, AWindowOffEveryScreenComesBackOntoOne) {
    // Two screens side by side: 1920 x 1080 and, to its right, 1280 x 1024 pixels.
    desktop.setScreens({{0, 0, 28800, 16200}, {28800, 0, 19200, 15360}});
    struct Case {
        const char* what;
        int left, top, width, height;
        std::vector<int> expected;
    };
    // A window still partly visible may stay: at left 45000 with width 9000 it runs past the right
    // edge at 48000 and is left alone. One out of reach moves just far enough to fit, giving left
    // 48000 - 9000 = 39000 or top 15360 - 7000 = 8360. A top of -300 is corrected although much of
    // the window would show.
    const Case cases[] = {
        {"on the first screen", 1200, 900, 9000, 7000, {1200, 900, 9000, 7000}},
        {"on the second screen", 30000, 900, 9000, 7000, {30000, 900, 9000, 7000}},
        {"half over the right edge", 45000, 900, 9000, 7000, {45000, 900, 9000, 7000}},
        {"right of every screen", 60000, 900, 9000, 7000, {39000, 900, 9000, 7000}},
        {"above every screen", 1200, -9000, 9000, 7000, {1200, 0, 9000, 7000}},
        {"caption bar above the top", 1200, -300, 9000, 7000, {1200, 0, 9000, 7000}},
        {"below the shorter screen", 30000, 15800, 9000, 7000, {30000, 8360, 9000, 7000}},
        {"far away and too big", -900000, 900000, 90000, 90000, {0, 0, 28800, 16200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySettingsStore s;
        auto put = [&](const char* item, int v) {
            s.SaveSetting("QELDocProp", "Settings", std::string("frmReports") + item,
                          std::to_string(v));
        };
        put("Left", c.left);
        put("Top", c.top);
        put("Width", c.width);
        put("Height", c.height);
        Form f("frmReports", desktop);
        LoadWindowPlacement(f, false, s, regional);
        EXPECT_EQ((std::vector<int>{f.left(), f.top(), f.width(), f.height()}), c.expected);
    }
}

TEST(MinMaxMessageTest, WritesOnlyTheTrackingSizesOfTheRealRecord) {
    // Ten distinct values make a stray write visible. Indexes 6 and 7 hold the minimum width and
    // height, 8 and 9 the maximum.
    MinMaxInfo info{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    int32_t msg = 36, result = 99;
    intptr_t lParam = reinterpret_cast<intptr_t>(&info);
    MinMaxMessage(msg, 0, lParam, result, 381, 200, -1, -1);
    EXPECT_EQ(info.v, (std::array<int32_t, 10>{1, 2, 3, 4, 5, 6, 381, 200, 9, 10}));
    EXPECT_EQ(result, 0);
    // A maximum of 800 is written, but 0 leaves its field alone just as -1 did, so the 10 stays.
    MinMaxMessage(msg, 0, lParam, result, 302, 167, 800, 0);
    EXPECT_EQ(info.v, (std::array<int32_t, 10>{1, 2, 3, 4, 5, 6, 302, 167, 800, 10}));

    int32_t other = 5;
    result = 99;
    // Message 5 is not the size query, so neither the record nor the result may change.
    MinMaxMessage(other, 0, lParam, result, 1, 1, 1, 1);
    EXPECT_EQ(info.v[6], 302);
    EXPECT_EQ(result, 99);
}

TEST(MinMaxMessageTest, TwipsBecomeWholePixels) {
    // Rounding goes to the nearest pixel on both sides of zero: 22 / 15 is 1.47 and gives 1, 23 /
    // 15 is 1.53 and gives 2, and -23 gives -2.
    const std::pair<int, int32_t> cases[] = {{5715, 381}, {3000, 200}, {4530, 302}, {2500, 167},
                                             {9105, 607}, {6510, 434}, {22, 1},     {23, 2},
                                             {0, 0},      {-23, -2}};
    for (auto [twips, px] : cases) EXPECT_EQ(twipsToPixels(twips), px) << twips;
}

TEST_F(PlacementTest, DraggingSmallerStopsAtEachDialogsMinimum) {
    for (const auto& k : kDialogs) {
        SCOPED_TRACE(k.name);
        auto dlg = make(k);
        dlg->show(false);
        // 300 twips are 20 pixels, below every minimum in the table, so the drag must stop at the
        // dialog's own limits.
        dlg->resizeByPerson(300, 300);
        EXPECT_EQ(dlg->minTrackSize(), (std::pair<int32_t, int32_t>{k.pixW, k.pixH}));
        EXPECT_EQ(dlg->width(), k.pixW * kTwipsPerPixel);
        EXPECT_EQ(dlg->height(), k.pixH * kTwipsPerPixel);
        dlg->resizeByPerson(100000, 100000);  // the maximum stays the window system's
        EXPECT_EQ(dlg->width(), 1940 * kTwipsPerPixel);
        dlg->unload();
        // Unloaded, the hook is gone; loaded again, it is back.
        EXPECT_EQ(dlg->querySize().v[6], 136);
        dlg->show(false);
        EXPECT_EQ(dlg->querySize().v[6], k.pixW);
    }
}

TEST(PlacementFileTest, PlacementSurvivesInTheSettingsFile) {
    char tmpl[] = "/tmp/qel_placement_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    ScriptedDesktop desktop;
    RegionalSettings regional;
    {
        // The inner scope destroys the first store and dialog before the second pair is built, so
        // the placement can come back only through the file.
        IniSettingsStore store(dir + "/settings.ini");
        ResizableDialog dlg(desktop, "frmReferences", 4530, 2500, store, regional);
        dlg.ensureLoaded();
        dlg.move(1200, 600, 6000, 4500);
        dlg.unload();
    }
    IniSettingsStore store(dir + "/settings.ini");
    ResizableDialog dlg(desktop, "frmReferences", 4530, 2500, store, regional);
    dlg.ensureLoaded();
    EXPECT_EQ((std::vector<int>{dlg.left(), dlg.top(), dlg.width(), dlg.height()}),
              (std::vector<int>{1200, 600, 6000, 4500}));
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace qel
