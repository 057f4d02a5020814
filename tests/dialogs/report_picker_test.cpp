// The report picker, opened from the panel's add buttons and driven as a person would against a
// real catalogue; hand-built record sets stand in for a library that breaks its promises.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/report_picker.h"
#include "tests/support/link_fixture.h"

namespace qel {
namespace {

using testing::field;
using testing::idsOf;
using testing::LinkTest;
using testing::put;

using T = RecordSet::FieldType;

// Tests seed links in a small catalogue, press an add button through add() and act on the tree in
// a callback that runs while the modal picker is up. Values needed later are copied into locals
// there; once the picker has closed, the test checks them along with the link sets in
// links->saved, the catalogue and the panel's list. The callback has to close the picker, by
// button, Escape or close request, because the click that opened it returns after that. The row
// builders feed invented lists to the links double, for orders and duplicates the seeded catalogue
// does not have.
struct CategoryRow {
    int32_t id;
    std::string name;
    std::optional<int32_t> parent;
};
// Fills the set column by column, so one put per field and row keeps the three columns the same
// length. An empty parent goes in as it is and stays distinct from 0, which the first broken-list
// case needs because it has both kinds of top-level row.
RecordSet categoryRows(const std::vector<CategoryRow>& rows) {
    auto id = field("IdCateg", T::Long), name = field("Name", T::String),
         parent = field("IdParent", T::Long);
    for (const CategoryRow& r : rows) {
        put(id, r.id);
        put(name, r.name);
        put(parent, r.parent);
    }
    return RecordSet({id, name, parent});
}

struct CandidateRow {
    int32_t id;
    std::string name;
    int32_t categ;
};
// User names and the link column stay empty, so no row depends on a check-out or an existing link;
// the cases built on these rows compare node keys and the error. An empty column still takes one
// put per row to stay in line with the others.
RecordSet candidateRows(const std::vector<CandidateRow>& rows) {
    auto id = field("IdReport", T::Long), name = field("Name", T::String),
         categ = field("IdCateg", T::Long), first = field("UserFName", T::String),
         last = field("UserLName", T::String), linked = field("IdDocRelated", T::Long);
    for (const CandidateRow& r : rows) {
        put(id, r.id);
        put(name, r.name);
        put(categ, r.categ);
        put(first, std::nullopt);
        put(last, std::nullopt);
        put(linked, std::nullopt);
    }
    return RecordSet({id, name, categ, first, last, linked});
}

// What a person sees of one node, and where it hangs.
struct Shown {
    std::string key, text, parent;
    int image, selectedImage;
    Variant tag;
    // The defaulted comparison covers the tag and both images too, so a wrong selected image fails
    // a tree comparison just as a wrong caption does.
    friend bool operator==(const Shown&, const Shown&) = default;
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Shown. Without it a failed comparison would print the nodes as raw bytes.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.key << " '" << s.text << "' under '" << s.parent << "' " << s.image << "/"
              << s.selectedImage << " tag " << s.tag.toString();
}

class PickerTest : public LinkTest {
  protected:
    // Reports hang at three depths: Main and Budget in category 1, Plan in Sales, Q2 and Zeta in
    // North. Binned lies in a folder inside category 2, so a picker that left out just the bin's
    // direct reports would still show it and fail the tree test.
    PickerTest() {
        sales = app().CreateCategory(1, "Sales");
        north = app().CreateCategory(sales, "North");
        old = app().CreateCategory(2, "Old");
        main = app().CreateReport(1, "Main", 0);
        budget = app().CreateReport(1, "Budget", 0);
        plan = app().CreateReport(sales, "Plan [v2]  final", 1);
        q2 = app().CreateReport(north, "Q2", 0);
        unused = app().CreateReport(north, "Zeta", 0);
        binned = app().CreateReport(old, "Binned", 0);
        // Full name, first name alone and last name alone give three different labels. The opening
        // bracket comes with the first name and the closing one with the last: Budget gets "
        // [AnnLee]", Plan "  [Bo" and Zeta "Lee]".
        const int32_t ann = app().CreateUser("Ann", "Lee");
        const int32_t bo = app().CreateUser("Bo", std::nullopt);
        const int32_t lee = app().CreateUser(std::nullopt, "Lee");
        checkOut(budget, ann);
        checkOut(plan, bo);
        checkOut(unused, lee);
        // Comes after the check-outs, so the tests start as user 0 whoever those calls acted for.
        app().setIdCurrentUser(0);
    }

    // Links made behind the picker's back; the record of saved sets starts after them.
    void seedRelated(std::initializer_list<int32_t> ids) {
        app().SaveRelatedDocuments(idsOf(ids), main);
        // Seeding goes through the same recorder as the picker's Save. Left in, the seed would
        // make links->saved hold two sets where the tests expect one, and saved[0] would be the
        // seed.
        links->saved.clear();
    }
    void seedWhereUsed(std::initializer_list<int32_t> ids) {
        app().SaveWhereUsedDocuments(idsOf(ids), main);
        links->saved.clear();
    }

    frmReports& picker() { return panel().reportPicker(); }
    // A cast to a reference throws std::bad_cast when the modal form is of another type, so a
    // wrong dialog cannot be driven by mistake.
    static frmReports& picker(Form& f) { return dynamic_cast<frmReports&>(f); }

    // Loads Main and presses "&Add Items" on the tab; `steps` is what the person does in the
    // picker (it must close it).
    void loadMain() {
        panel().LoadMe(main, "Main", "");
        loaded_ = true;
    }
    // Main is loaded on the first call and stays shown for later ones, so a second add() in a test
    // meets the panel as the first one left it. A test that has to look at the panel, or clear the
    // recorded calls, between load and click calls loadMain() itself first.
    void add(bool related, std::function<void(frmReports&)> steps) {
        if (!loaded_) loadMain();
        panel().TabStrip1.clickTab(related ? "Related" : "WhereUsed");
        // The script has to be registered before the click, because the modal show happens inside
        // the click and the lines after it run once the picker has closed. The callback is
        // captured by value.
        desktop.onModal("frmReports", [steps](Form& f) { steps(picker(f)); });
        (related ? panel().cmdAddRelated : panel().cmdAdd).click();
    }

    // Copies the values out instead of keeping references, so the result can still be compared
    // after the picker has unloaded or rebuilt its tree. A top-level node has no parent and gets
    // an empty parent key.
    std::vector<Shown> nodes() {
        std::vector<Shown> out;
        for (Node& n : picker().twRep.nodes())
            out.push_back({n.key(), n.text(), n.parent() ? n.parent()->key() : "", n.image(),
                           n.selectedImage(), n.tag()});
        return out;
    }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (Node& n : picker().twRep.nodes()) out.push_back(n.key());
        return out;
    }
    // Goes by the normal image alone; the tests that toggle ticks check the selected image
    // separately, since the two are separate properties of a node.
    std::vector<std::string> ticked() {
        std::vector<std::string> out;
        for (Node& n : picker().twRep.nodes())
            if (n.image() == frmReports::kTicked) out.push_back(n.key());
        return out;
    }
    // Reads the catalogue and not the panel, so it shows what was really stored even where the
    // panel's list was not reloaded.
    std::vector<std::string> relatedNames() {
        std::vector<std::string> names;
        for (auto rs = app().GetRelatedDocuments(main, false); !rs->Eof(); rs->MoveNext())
            names.push_back(rs->Fields("Name").toString());
        return names;
    }
    // The prefix keeps a category and a report with the same number apart: id 5 gives c5 and r5,
    // and tree keys have to be unique.
    static std::string c(int32_t id) { return "c" + std::to_string(id); }
    static std::string r(int32_t id) { return "r" + std::to_string(id); }

    int32_t sales = 0, north = 0, old = 0, main = 0, budget = 0, plan = 0, q2 = 0, unused = 0,
            binned = 0;

  private:
    bool loaded_ = false;
};

// The carriage return after the number makes the prefix test exact: 3560 would not pass for
// "Number : 35601\r". rfind with position 0 looks at the start of the prompt alone, and the origin
// has to be the very end of it.
void expectError(const testing::MsgBoxCall& m, int32_t number, const std::string& origin) {
    EXPECT_EQ(m.prompt.rfind("Number : " + std::to_string(number) + "\r", 0), 0u) << m.prompt;
    EXPECT_TRUE(m.prompt.ends_with("\rOrigin : " + origin)) << m.prompt;
    EXPECT_EQ(m.icon(), mb::kCritical);
    EXPECT_EQ(m.title, "Quelora");
}

constexpr int kFolder = frmReports::kClosedFolder, kOpenFolder = frmReports::kOpenFolder,
              kTick = frmReports::kTicked, kNoTick = frmReports::kUnticked;

TEST_F(PickerTest, TreeShowsFoldersAndReportsWithTheLinkedOnesTicked) {
    seedRelated({q2, budget});
    // A where-used link on Zeta must not tick it here, because the picker was opened for related
    // documents. The expected row for Zeta is therefore unticked.
    seedWhereUsed({unused});
    std::vector<Shown> shown;
    // These pointers are used after the picker has closed. That works because Close hides the form
    // and keeps its nodes; with Save the form would be unloaded.
    Node* selected = nullptr;
    Node* scrolled = nullptr;
    std::string caption;
    int images = 0;
    bool allExpanded = true;
    add(true, [&](frmReports& p) {
        shown = nodes();
        selected = p.twRep.selectedItem();
        scrolled = p.twRep.scrolledTo();
        caption = p.caption();
        images = p.ImageList1.count();
        for (Node& n : p.twRep.nodes()) allExpanded = allExpanded && n.expanded();
        p.cmdClose.click();
    });
    // Categories parents first (by depth, then name), then the reports in the library's order
    // (by name), each under its own folder; Main itself, the bin and all in it are left out.
    const std::vector<Shown> expected{
        {"c1", "Reports", "", frmReports::kClosedBook, frmReports::kOpenBook, Variant(1)},
        {c(sales), "Sales", "c1", kFolder, kOpenFolder, Variant(sales)},
        {c(north), "North", c(sales), kFolder, kOpenFolder, Variant(north)},
        {r(budget), "Budget  [AnnLee]", "c1", kTick, kTick, Variant(budget)},
        {r(plan), "Plan [v2]  final  [Bo", c(sales), kNoTick, kNoTick, Variant(plan)},
        {r(q2), "Q2", c(north), kTick, kTick, Variant(q2)},
        {r(unused), "ZetaLee]", c(north), kNoTick, kNoTick, Variant(unused)}};
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(allExpanded);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->key(), "c1");
    EXPECT_EQ(scrolled, selected);
    EXPECT_EQ(caption, "  Reports");
    EXPECT_EQ(images, 14);
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
}

TEST_F(PickerTest, WhereUsedModeTicksTheWhereUsedLinks) {
    seedRelated({q2});
    seedWhereUsed({unused, budget});
    std::vector<std::string> seen;
    // Seeded as Zeta, Budget but seen and saved as Budget, Zeta: the order comes from the tree's
    // nodes, not from the stored links.
    add(false, [&](frmReports& p) {
        seen = ticked();
        p.cmdSave.click();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{r(budget), r(unused)}));
    ASSERT_EQ(links->saved.size(), 1u);
    EXPECT_EQ(links->saved[0], (std::vector<int32_t>{budget, unused}));
    EXPECT_EQ(relatedNames(), std::vector<std::string>{"Q2"});  // the other kind is untouched
}

TEST_F(PickerTest, SaveSendsEveryTickedReportInNodeOrderAndThePanelReloads) {
    seedRelated({q2, budget});
    loadMain();
    // Loading comes first and its calls are dropped, so the pointer history checked at the end
    // covers the picker's run and nothing before it.
    desktop.clearCalls();
    add(true, [&](frmReports& p) {
        // A double click acts on the selected node, so the click has to come before it.
        p.twRep.clickNode(r(unused));
        p.twRep.dblClick();
        p.cmdSave.click();
    });
    ASSERT_EQ(links->saved.size(), 1u);
    EXPECT_EQ(links->saved[0], (std::vector<int32_t>{budget, q2, unused}));
    EXPECT_FALSE(picker().isCancel);
    EXPECT_FALSE(picker().loaded());
    EXPECT_EQ(relatedNames(), (std::vector<std::string>{"Budget", "Q2", "Zeta"}));
    std::vector<std::string> listed;
    for (ListItem& item : panel().lstRelated.listItems()) listed.push_back(item.text());
    EXPECT_EQ(listed, (std::vector<std::string>{"Budget", "Q2", "Zeta"}));
    // Busy while building the tree and while saving, normal again before the show and after.
    EXPECT_EQ(desktop.pointerHistory(),
              (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default,
                                         MousePointer::Hourglass, MousePointer::Default}));
}

TEST_F(PickerTest, DoubleClickTogglesAReportAndLeavesCategoriesAlone) {
    std::vector<std::string> afterOnce, afterTwice, afterCategory;
    // Starts as true so that the false expected below has to come from the tree.
    bool salesExpanded = true;
    add(true, [&](frmReports& p) {
        p.twRep.clickNode(r(q2));
        p.twRep.dblClick();
        afterOnce = ticked();
        EXPECT_EQ(p.twRep.nodes().item(r(q2)).selectedImage(), kTick);
        p.twRep.dblClick();
        afterTwice = ticked();
        EXPECT_EQ(p.twRep.nodes().item(r(q2)).selectedImage(), kNoTick);
        p.twRep.clickNode(c(sales));
        p.twRep.dblClick();
        // Nothing is ticked at this point, so a category double click that ticked the reports
        // below it would show up as a non-empty list.
        afterCategory = ticked();
        salesExpanded = p.twRep.nodes().item(c(sales)).expanded();
        EXPECT_EQ(p.twRep.nodes().item(c(sales)).image(), kFolder);
        p.cmdClose.click();
    });
    EXPECT_EQ(afterOnce, std::vector<std::string>{r(q2)});
    EXPECT_TRUE(afterTwice.empty());
    EXPECT_TRUE(afterCategory.empty());
    EXPECT_FALSE(salesExpanded);  // only the tree's own collapse
}

TEST_F(PickerTest, SelectAllAndDeselectAllReachCollapsedFoldersAndSkipCategories) {
    seedRelated({q2});
    std::vector<std::string> all, none;
    std::vector<int> categoryImages;
    add(true, [&](frmReports& p) {
        p.twRep.clickNode(c(sales));
        // Puts Plan, Q2 and Zeta out of sight. Select All still has to tick them, which it can do
        // only by walking the nodes rather than what is visible.
        p.twRep.dblClick();  // collapse Sales, and North inside it
        p.cmdSelectAll.click();
        all = ticked();
        for (Node& n : p.twRep.nodes()) {
            if (n.key()[0] == 'c') categoryImages.push_back(n.image());
            if (n.key()[0] == 'r') {
                EXPECT_EQ(n.selectedImage(), kTick) << n.key();
            }
        }
        p.cmdDeselectAll.click();
        none = ticked();
        for (Node& n : p.twRep.nodes())
            if (n.key()[0] == 'r') {
                EXPECT_EQ(n.selectedImage(), kNoTick) << n.key();
            }
        p.cmdSave.click();
    });
    EXPECT_EQ(all, (std::vector<std::string>{r(budget), r(plan), r(q2), r(unused)}));
    EXPECT_EQ(categoryImages, (std::vector<int>{frmReports::kClosedBook, kFolder, kFolder}));
    EXPECT_TRUE(none.empty());
    // With nothing ticked Save still sends a set, an empty one, and that is what removes the old
    // link to Q2. Skipping the call for an empty set would leave the link in place.
    ASSERT_EQ(links->saved.size(), 1u);
    EXPECT_TRUE(links->saved[0].empty());
    EXPECT_TRUE(relatedNames().empty());
}

TEST_F(PickerTest, CloseKeepsThePickerLoadedAndTheNextAddRebuildsTheTree) {
    bool cancelSeen = false;
    add(true, [&](frmReports& p) {
        p.twRep.clickNode(r(q2));
        p.twRep.dblClick();
        p.cmdClose.click();
    });
    EXPECT_TRUE(picker().loaded());
    EXPECT_FALSE(picker().visible());
    EXPECT_TRUE(picker().isCancel);
    EXPECT_TRUE(links->saved.empty());
    EXPECT_TRUE(relatedNames().empty());
    // Close hides the form without unloading it, and the placement is written on unload, so no
    // setting exists yet.
    EXPECT_FALSE(settings.has("QELDocProp", "Settings", "frmReportsLeft"));

    // Linked meanwhile: the rebuilt tree shows it ticked, the person's earlier tick is gone.
    seedRelated({budget});
    std::vector<std::string> seen;
    add(true, [&](frmReports& p) {
        seen = ticked();
        cancelSeen = p.isCancel;
        p.pressEscape();  // Escape is Close
    });
    EXPECT_EQ(seen, std::vector<std::string>{r(budget)});
    EXPECT_TRUE(cancelSeen);
    EXPECT_TRUE(picker().loaded());
    EXPECT_TRUE(picker().isCancel);

    add(true, [&](frmReports& p) { p.cmdSave.click(); });
    EXPECT_FALSE(picker().isCancel);
    EXPECT_FALSE(picker().loaded());
    add(true, [&](frmReports& p) {
        // The save just before left isCancel false, so true here shows that a new load sets it
        // again. A picker that kept the old value would look saved even if the person closed it.
        cancelSeen = p.isCancel;  // loaded afresh
        p.cmdClose.click();
    });
    EXPECT_TRUE(cancelSeen);
    EXPECT_EQ(desktop.modalShows().size(), 4u);
}

TEST_F(PickerTest, EnterPressesNothing) {
    add(true, [&](frmReports& p) {
        p.twRep.clickNode(r(q2));
        p.twRep.dblClick();
        // No button is the default one, so Enter neither saves the tick made above nor closes the
        // form.
        p.pressEnter();
        EXPECT_TRUE(p.visible());
        p.cmdClose.click();
    });
    EXPECT_TRUE(links->saved.empty());
}

TEST_F(PickerTest, ACloseRequestUnloadsAndThePlacementComesBackNextTime) {
    add(true, [&](frmReports& p) {
        p.move(1200, 900, 7005, 5000);
        // Unlike the Close button, a close request unloads the form, which is what stores its
        // placement. It still counts as cancelled, so no links are sent.
        p.requestClose();
    });
    EXPECT_FALSE(picker().loaded());
    EXPECT_TRUE(picker().isCancel);
    EXPECT_TRUE(links->saved.empty());
    // This local hides the fixture's app() for the rest of the test.
    const std::string app = "QELDocProp", section = "Settings";
    EXPECT_EQ(settings.GetSetting(app, section, "frmReportsWindowState"), "0");
    EXPECT_EQ(settings.GetSetting(app, section, "frmReportsLeft"), "1200");
    EXPECT_EQ(settings.GetSetting(app, section, "frmReportsTop"), "900");
    EXPECT_EQ(settings.GetSetting(app, section, "frmReportsWidth"), "7005");
    EXPECT_EQ(settings.GetSetting(app, section, "frmReportsHeight"), "5000");

    std::array<int, 4> placed{}, tree{};
    add(true, [&](frmReports& p) {
        placed = {p.left(), p.top(), p.width(), p.height()};
        tree = {p.twRep.left(), p.twRep.top(), p.twRep.width(), p.twRep.height()};
        p.cmdClose.click();
    });
    EXPECT_EQ(placed, (std::array<int, 4>{1200, 900, 7005, 5000}));
    // The tree keeps its corner at 85, 85 and takes the form's width less 300 and its height less
    // the 420 bar and another 600, here 6705 by 3980.
    EXPECT_EQ(tree, (std::array<int, 4>{85, 85, 7005 - 300, 5000 - 420 - 600}));
}

TEST_F(PickerTest, AMaximisedPickerOpensMaximisedWithItsDesignedNormalPlacement) {
    // This first run stores a normal placement with left 1200. The maximised run after it changes
    // the stored state but not that value.
    add(true, [&](frmReports& p) {
        p.move(1200, 900, 7005, 5000);
        p.requestClose();
    });
    add(true, [&](frmReports& p) {
        p.setWindowState(WindowState::Maximized);
        p.requestClose();
    });
    EXPECT_EQ(settings.GetSetting("QELDocProp", "Settings", "frmReportsWindowState"), "2");
    WindowState state{};
    // A start value of -1 cannot be mistaken for the designed left of 0, so the check fails if the
    // script did not run.
    int left = -1;
    add(true, [&](frmReports& p) {
        state = p.windowState();
        left = p.left();
        p.cmdClose.click();
    });
    EXPECT_EQ(state, WindowState::Maximized);
    EXPECT_EQ(left, 0);  // designed
    EXPECT_EQ(settings.GetSetting("QELDocProp", "Settings", "frmReportsLeft"), "1200");
}

TEST_F(PickerTest, ThePickerCannotBeDraggedBelowItsMinimumAndTheTreeFollowsEveryResize) {
    std::pair<int32_t, int32_t> minimum;
    std::array<int, 4> small{}, large{}, bar{};
    add(true, [&](frmReports& p) {
        // Asks for less than the minimum in both directions. The limit is in pixels and the form's
        // size in units of 15 to a pixel: 381 by 200 pixels become 5715 by 3000.
        p.resizeByPerson(3000, 1500);
        minimum = p.minTrackSize();
        small = {p.width(), p.height(), p.twRep.width(), p.twRep.height()};
        p.resizeByPerson(9000, 8000);
        large = {p.width(), p.height(), p.twRep.width(), p.twRep.height()};
        bar = {p.picBotton.left(), p.picBotton.width(), p.picBotton.height(),
               p.picBotton.top() + p.picBotton.height()};
        EXPECT_EQ(p.twRep.left(), 85);
        EXPECT_EQ(p.twRep.top(), 85);
        EXPECT_EQ(p.cmdClose.left(), 4320);
        EXPECT_EQ(p.cmdClose.top(), 0);
        p.cmdClose.click();
    });
    EXPECT_EQ(minimum, (std::pair<int32_t, int32_t>{381, 200}));
    EXPECT_EQ(small, (std::array<int, 4>{5715, 3000, 5715 - 300, 3000 - 420 - 600}));
    EXPECT_EQ(large, (std::array<int, 4>{9000, 8000, 8700, 6980}));
    // The bar spans the client width along the bottom edge; the tree ends above it.
    EXPECT_EQ(bar[0], 0);
    EXPECT_EQ(bar[2], 420);
    // Compared with the tree's width of 8700 and not with 9000, since the client area may be
    // narrower than the form.
    EXPECT_GT(bar[1], large[2]);
    // The bar's top is its bottom edge less 420; the tree's lower edge is 85 + 6980 = 7065 and
    // must not pass it.
    EXPECT_GE(bar[3] - 420, 85 + large[3]);
}

TEST_F(PickerTest, ButtonsSitInTheBottomBarAsDesigned) {
    // The designed values are there without showing the form, so this test needs no script and
    // loads no report.
    frmReports& p = picker();
    EXPECT_EQ(p.picBotton.align(), 2);
    EXPECT_EQ(p.picBotton.height(), 420);
    struct B {
        CommandButton* button;
        const char* caption;
        int left;
    };
    for (const B& b :
         {B{&p.cmdSelectAll, "&Select All", 90}, B{&p.cmdDeselectAll, "&Deselect All", 1360},
          B{&p.cmdSave, "&Save", 3000}, B{&p.cmdClose, "&Close", 4320}}) {
        SCOPED_TRACE(b.caption);
        EXPECT_EQ(b.button->parent(), &p.picBotton);
        EXPECT_EQ(b.button->caption(), b.caption);
        EXPECT_EQ(b.button->left(), b.left);
        EXPECT_EQ(b.button->top(), 0);
        EXPECT_EQ(b.button->width(), 1200);
        EXPECT_EQ(b.button->height(), 375);
        EXPECT_EQ(b.button->cancel(), b.button == &p.cmdClose);
        EXPECT_FALSE(b.button->isDefault());
    }
}

TEST_F(PickerTest, AFailingSaveKeepsThePickerOpenWithItsTicks) {
    seedRelated({q2});
    // Set after the seeding, which saves links itself.
    store->failOn("replaceLinks");
    std::vector<std::string> after;
    bool visible = false, cancel = false;
    add(true, [&](frmReports& p) {
        p.twRep.clickNode(r(budget));
        p.twRep.dblClick();
        p.cmdSave.click();
        after = ticked();
        visible = p.visible();
        // Only a successful save clears isCancel, so after the failure the Close that follows
        // still counts as a cancel.
        cancel = p.isCancel;
        p.cmdClose.click();
    });
    expectError(desktop.lastMessage(), liberr::kCatalogue, "cmdSave_Click()");
    EXPECT_EQ(after, (std::vector<std::string>{r(budget), r(q2)}));
    EXPECT_TRUE(visible);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(desktop.pointerHistory().back(), MousePointer::Default);
    EXPECT_EQ(relatedNames(), std::vector<std::string>{"Q2"});
    EXPECT_EQ(panel().lstRelated.listItems().count(), 1);
}

TEST_F(PickerTest, SavingDropsALinkToADocumentInTheRecycleBin) {
    seedRelated({q2, budget});
    ASSERT_TRUE(app().DeleteReport(q2));  // into the bin, link kept
    loadMain();
    // The panel still lists the binned document, so the drop to one at the end is the work of the
    // save: the picker has no node for Q2 and sends just the ticked nodes it has.
    EXPECT_EQ(panel().lstRelated.listItems().count(), 2);
    std::vector<std::string> shownKeys;
    add(true, [&](frmReports& p) {
        shownKeys = keys();
        p.cmdSave.click();
    });
    EXPECT_EQ(std::count(shownKeys.begin(), shownKeys.end(), r(q2)), 0);
    EXPECT_EQ(relatedNames(), std::vector<std::string>{"Budget"});
    EXPECT_EQ(panel().lstRelated.listItems().count(), 1);
}

// A library that breaks the picker's assumptions: the fault is reported under the category
// loader, and the dialog still opens with the nodes added until then.
TEST_F(PickerTest, BrokenCategoryAndReportListsAreReportedAndTheDialogStillOpens) {
    struct Case {
        const char* what;
        std::vector<CategoryRow> categories;
        std::vector<CandidateRow> reports;
        int32_t error;  // 0: no fault
        std::vector<std::string> keys;
    };
    // The keys show how far loading got: categories are added, category 2 is removed with what
    // lies under it, then reports follow. So c2 is still there when a category fails, and category
    // 9 is gone before report 41 looks for it, which leaves r40 added and 42 not reached. Error
    // 35601 is a key that is not found, 35602 a key used twice.
    const std::vector<Case> cases{
        {"a parent of 0 is the top level, like Null",
         {{1, "Reports", std::nullopt}, {2, "Bin", 0}, {5, "Five", 0}, {6, "Six", 5}},
         {{40, "Forty", 6}},
         0,
         {"c1", "c5", "c6", "r40"}},
        {"a parent after its child",
         {{1, "Reports", std::nullopt}, {2, "Bin", std::nullopt}, {6, "Six", 5}, {5, "Five", 1}},
         {},
         35601,
         {"c1", "c2"}},
        {"a repeated category",
         {{1, "Reports", std::nullopt}, {2, "Bin", std::nullopt}, {5, "Five", 1}, {5, "Again", 1}},
         {},
         35602,
         {"c1", "c2", "c5"}},
        {"no category 1",
         {{2, "Bin", std::nullopt}, {5, "Five", std::nullopt}},
         {},
         35601,
         {"c2", "c5"}},
        {"no category 2",
         {{1, "Reports", std::nullopt}, {5, "Five", 1}},
         {{40, "Forty", 5}},
         35601,
         {"c1", "c5"}},
        {"a report whose category is not in the tree",
         {{1, "Reports", std::nullopt}, {2, "Bin", std::nullopt}, {9, "Gone", 2}},
         {{40, "Forty", 1}, {41, "Lost", 9}, {42, "After", 1}},
         35601,
         {"c1", "r40"}},
        {"a repeated report",
         {{1, "Reports", std::nullopt}, {2, "Bin", std::nullopt}},
         {{40, "Forty", 1}, {40, "Forty", 1}},
         35602,
         {"c1", "r40"}},
    };
    // The loop variable hides the fixture's c() helper, which is why the expected keys are written
    // out as text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        links->categoryRows = categoryRows(c.categories);
        links->candidateRows = candidateRows(c.reports);
        // Without this the messages and modal shows of earlier cases would add up and the counts
        // of one below would fail.
        desktop.clearCalls();
        std::vector<std::string> seen;
        bool shown = false;
        add(true, [&](frmReports& p) {
            shown = p.visible();
            seen = keys();
            p.cmdClose.click();
        });
        EXPECT_TRUE(shown);
        EXPECT_EQ(seen, c.keys);
        if (c.error == 0) {
            EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
        } else {
            ASSERT_EQ(desktop.messages().size(), 1u) << desktop.log();
            expectError(desktop.lastMessage(), c.error, "frmMain.LoadCateg()");
            EXPECT_EQ(desktop.modalShows().size(), 1u);
        }
    }
}

TEST_F(PickerTest, AFailingCategoryListKeepsTheTreeItShowedBefore) {
    std::vector<std::string> before, after;
    add(true, [&](frmReports& p) {
        before = keys();
        // Close keeps the form loaded, so its tree is still there when the second load fails. The
        // list is fetched before the old nodes are cleared; the other way round the tree would
        // come up empty.
        p.cmdClose.click();
    });
    store->failOn("categories");
    add(true, [&](frmReports& p) {
        after = keys();
        p.cmdClose.click();
    });
    expectError(desktop.lastMessage(), liberr::kCatalogue, "frmMain.LoadCateg()");
    EXPECT_EQ(after, before);
    // Guards the comparison above, which two empty trees would also pass.
    EXPECT_FALSE(before.empty());
}

}  // namespace
}  // namespace qel
