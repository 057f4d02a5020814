// The search window as the person uses it from the host: typing, the places listed with their
// context, Go to for a report and for a macro, and History... from a found place.
#include <gtest/gtest.h>

#include "dialogs/history_window.h"
#include "dialogs/macro_library.h"
#include "host/host_session.h"
#include "host/search_window.h"
#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

using host::frmSearch;
using host::HostSession;

class SearchWindowTest : public SampleTest {
  protected:
    SearchWindowTest() : session(rt, panel()) {
        session.setUser(sample.idUser);
        session.refresh();
    }

    // Every row as "item | kind | field | line | context".
    std::vector<std::string> rows(frmSearch& s) {
        std::vector<std::string> out;
        for (int i = 1; i <= s.lstResults.listItems().count(); ++i) {
            ListItem& r = s.lstResults.listItems().item(i);
            out.push_back(r.text() + " | " + r.subItem(1) + " | " + r.subItem(2) + " | " +
                          r.subItem(3) + " | " + r.subItem(4));
        }
        return out;
    }
    // The key of the first row whose text starts with `prefix`.
    std::string rowKey(frmSearch& s, const std::string& prefix) {
        for (const std::string& r : rows(s)) {
            if (r.rfind(prefix, 0) != 0) continue;
            for (int i = 1; i <= s.lstResults.listItems().count(); ++i) {
                ListItem& item = s.lstResults.listItems().item(i);
                if (r.rfind(item.text() + " | " + item.subItem(1) + " | " + item.subItem(2), 0) ==
                    0)
                    return item.key();
            }
        }
        ADD_FAILURE() << "no row " << prefix;
        return "";
    }

    HostSession session;
};

TEST_F(SearchWindowTest, TheTypedTextIsSearchedAndGoToShowsTheReport) {
    desktop.onModal("frmSearch", [&](Form& f) {
        auto& s = static_cast<frmSearch&>(f);
        EXPECT_EQ(s.caption(), "Search the catalogue");
        EXPECT_FALSE(s.cmdGoTo.enabled());
        s.cmdSearch.click();
        EXPECT_EQ(s.lblCount.caption(), "Type what to look for.");
        s.txtSearch.type("zzz-not-there");
        s.cmdSearch.click();
        EXPECT_EQ(s.lblCount.caption(), "Nothing found for zzz-not-there.");
        EXPECT_EQ(s.lstResults.listItems().count(), 0);

        s.txtSearch.type("\"by region\"");
        s.cmdSearch.click();
        EXPECT_EQ(rows(s),
                  (std::vector<std::string>{
                      "Sales by region | Report | Name | 1 | Sales by region",
                      "Sales summary 2023 | Report (recycle bin) | Description | 1 | Replaced by "
                      "Sales by region."}));
        EXPECT_EQ(s.lblCount.caption(), "2 places in 2 items.");
        EXPECT_TRUE(s.cmdGoTo.enabled());
        EXPECT_TRUE(s.cmdHistory.enabled());
        s.lstResults.clickItem(s.lstResults.listItems().item(1).key());
        s.cmdGoTo.click();
    });
    EXPECT_TRUE(session.search(""));
    ASSERT_TRUE(session.current());
    EXPECT_EQ(session.current()->id, sample.idShowcase);
    EXPECT_EQ(panel().IdReport(), sample.idShowcase);
}

TEST_F(SearchWindowTest, SQLAndMacroTextsAreFoundAndGoToOpensTheMacroLibraryOnTheMacro) {
    bool libraryShown = false;
    desktop.onModal("frmSearch", [&](Form& f) {
        auto& s = static_cast<frmSearch&>(f);
        // Searched at once with the host's text.
        EXPECT_EQ(s.txtSearch.text(), "autofit");
        const auto found = rows(s);
        EXPECT_NE(std::find(found.begin(), found.end(),
                            "AutoFitColumns | Macro | Macro text | 1 | Sub AutoFitColumns()"),
                  found.end());
        s.lstResults.clickItem(rowKey(s, "AutoFitColumns | Macro | Name"));
        s.lstResults.dblClick();
    });
    desktop.onModal("frmMacros", [&](Form& f) {
        auto& m = static_cast<frmMacros&>(f);
        libraryShown = true;
        ASSERT_TRUE(m.lstMacro.selectedItem());
        EXPECT_EQ(m.lstMacro.selectedItem()->text(), "AutoFitColumns");
        EXPECT_EQ(m.txtMacro.text(),
                  "Sub AutoFitColumns()\n    ActiveSheet.UsedRange.Columns.AutoFit\nEnd Sub\n");
        m.requestClose();
    });
    EXPECT_TRUE(session.search("autofit"));
    EXPECT_TRUE(libraryShown);
}

TEST_F(SearchWindowTest, HistoryOfAFoundReportShowsItFirst) {
    bool historyShown = false;
    desktop.onModal("frmSearch", [&](Form& f) {
        auto& s = static_cast<frmSearch&>(f);
        s.lstResults.clickItem(rowKey(s, "Sales by region | Report | SQL"));
        s.cmdHistory.click();
        EXPECT_TRUE(historyShown);
        s.cmdClose.click();
    });
    desktop.onModal("frmHistory", [&](Form& f) {
        historyShown = true;
        EXPECT_EQ(f.caption(), "History of report \"Sales by region\"");
        static_cast<frmHistory&>(f).cmdClose.click();
    });
    EXPECT_FALSE(session.search("SUM"));
    EXPECT_EQ(panel().IdReport(), sample.idShowcase) << "the report was shown for its history";
}

}  // namespace
}  // namespace qel::testing
