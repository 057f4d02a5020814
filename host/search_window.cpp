/*
 * Runs a modal search over the catalogue and hands the picked hit back to the caller. A search
 * fills hits_ and gives each list row the index of its hit as a tag, so the buttons, the double
 * click and the history all find their hit through the selected row. The outcome is left in
 * chosen, which stays empty unless the user goes to a hit. The owner may supply isInRecycleBin and
 * onHistory; both are tested before use and the form works without them.
 */
#include "host/search_window.h"

#include <set>

#include "common/modMain.h"
#include "library/application.h"

namespace qel::host {

namespace {

const char* kindText(ItemKind k) {
    switch (k) {
        case ItemKind::Folder:
            return "Folder";
        case ItemKind::Report:
            return "Report";
        case ItemKind::Macro:
            return "Macro";
    }
    return "";
}

}  // namespace

// The handlers are wired after the layout, and the closing EnableButtons call finds no hits yet,
// so Go to and History start disabled.
frmSearch::frmSearch(Runtime& rt)
    : Form("frmSearch", rt.desktop()),
      lblSearch(this, "lblSearch"),
      txtSearch(this, "txtSearch"),
      cmdSearch(this, "cmdSearch"),
      lstResults(this, "lstResults"),
      lblCount(this, "lblCount"),
      picSB(this, "picSB"),
      cmdGoTo(&picSB, "cmdGoTo"),
      cmdHistory(&picSB, "cmdHistory"),
      cmdClose(&picSB, "cmdClose"),
      rt_(rt) {
    setCaption("Search the catalogue");
    move(0, 0, 11400, 7200);
    lblSearch.setCaption("&Find:");
    lblSearch.move(120, 165, 600, 255);
    txtSearch.move(720, 120, 8880, 315);
    cmdSearch.setCaption("&Search");
    cmdSearch.setDefault(true);
    cmdSearch.move(9720, 100, 1440, 375);
    lstResults.columnHeaders().add(0, "Item", "Item", 3000);
    lstResults.columnHeaders().add(0, "Kind", "Kind", 1800);
    lstResults.columnHeaders().add(0, "In", "Found in", 1200);
    lstResults.columnHeaders().add(0, "Line", "Line", 600);
    lstResults.columnHeaders().add(0, "Context", "Context", 4300);
    lstResults.move(120, 600, 11040, 5160);
    lblCount.move(120, 5820, 11040, 255);
    picSB.setAlign(2);
    picSB.move(0, 6180, 11280, 600);
    cmdGoTo.setCaption("&Go to");
    cmdGoTo.move(120, 112, 1200, 375);
    cmdHistory.setCaption("&History...");
    cmdHistory.move(1440, 112, 1440, 375);
    cmdClose.setCaption("&Close");
    cmdClose.setCancel(true);
    cmdClose.move(9960, 112, 1200, 375);

    onResize = [this] { Form_Resize(); };
    cmdSearch.onClick = [this] { cmdSearch_Click(); };
    lstResults.onItemClick = [this](ListItem& item) { lstResults_ItemClick(item); };
    lstResults.onDblClick = [this] { lstResults_DblClick(); };
    cmdGoTo.onClick = [this] { cmdGoTo_Click(); };
    cmdHistory.onClick = [this] { cmdHistory_Click(); };
    cmdClose.onClick = [this] { cmdClose_Click(); };
    EnableButtons();
}

frmSearch::~frmSearch() = default;

// Clears the choice of an earlier showing first, so closing the form never returns an old hit. A
// search started here runs outside Trapped, so its error goes to the caller and the form is not
// shown.
void frmSearch::LoadMe(const std::string& text) {
    chosen.reset();
    txtSearch.setText(text);
    if (!text.empty()) RunSearch();
    show(true);
}

// Old rows and hits are dropped together before anything can return early or fail, so no row is
// left pointing into a replaced hits_.
void frmSearch::RunSearch() {
    lstResults.clear();
    hits_.clear();
    lblCount.setCaption("");
    EnableButtons();
    const std::string text = txtSearch.text();
    // Text made only of blanks and quotation marks, such as "", holds nothing to find and never
    // reaches the library.
    if (text.find_first_not_of(" \t\r\n\"") == std::string::npos) {
        lblCount.setCaption("Type what to look for.");
        return;
    }
    rt_.desktop().setMousePointer(MousePointer::Hourglass);
    RestoreOnError([&] { rt_.desktop().setMousePointer(MousePointer::Default); },
                   [&] { hits_ = rt_.app().Search(text); });
    rt_.desktop().setMousePointer(MousePointer::Default);
    // Kind and id together identify an item, so a folder and a report with the same id count as
    // two. Three hits in one report and one in a macro read "4 places in 2 items."
    std::set<std::pair<int, int32_t>> items;
    for (size_t i = 0; i < hits_.size(); ++i) {
        const SearchHit& h = hits_[i];
        items.insert({static_cast<int>(h.kind), h.id});
        ListItem& row = lstResults.listItems().add(0, "h" + std::to_string(i), h.name);
        row.setTag(Variant(static_cast<int32_t>(i)));
        const bool binned = isInRecycleBin && isInRecycleBin(h);
        row.setSubItem(1, std::string(kindText(h.kind)) + (binned ? " (recycle bin)" : ""));
        row.setSubItem(2, h.field);
        row.setSubItem(3, std::to_string(h.line));
        row.setSubItem(4, h.context);
    }
    if (hits_.empty()) {
        lblCount.setCaption("Nothing found for " + text + ".");
        return;
    }
    const std::string places =
        std::to_string(hits_.size()) + (hits_.size() == 1 ? " place" : " places");
    const std::string inItems =
        std::to_string(items.size()) + (items.size() == 1 ? " item" : " items");
    lblCount.setCaption(places + " in " + inItems + ".");
    ListItem& first = lstResults.listItems().item(1);
    lstResults.setSelectedItem(&first);
    EnableButtons();
}

// The pointer refers into hits_ and is valid only until the next RunSearch. Null when no row is
// selected or the tag is out of range.
const SearchHit* frmSearch::SelectedHit() const {
    const ListItem* row = lstResults.selectedItem();
    if (!row) return nullptr;
    const auto i = static_cast<size_t>(row->tag().toLong());
    return i < hits_.size() ? &hits_[i] : nullptr;
}

void frmSearch::EnableButtons() {
    const SearchHit* hit = SelectedHit();
    cmdGoTo.setEnabled(hit != nullptr);
    cmdHistory.setEnabled(hit && hit->kind != ItemKind::Folder);
}

void frmSearch::cmdSearch_Click() {
    Trapped(rt_, "cmdSearch_Click()", [&] { RunSearch(); });
}

void frmSearch::lstResults_ItemClick(ListItem&) { EnableButtons(); }

void frmSearch::lstResults_DblClick() { cmdGoTo_Click(); }

void frmSearch::cmdGoTo_Click() {
    const SearchHit* hit = SelectedHit();
    if (!hit) return;
    // A copy, not the pointer, so the choice does not depend on hits_.
    chosen = *hit;
    hide();
}

void frmSearch::cmdHistory_Click() {
    Trapped(rt_, "cmdHistory_Click()", [&] {
        const SearchHit* hit = SelectedHit();
        if (!hit || hit->kind == ItemKind::Folder || !onHistory) return;
        // A restore may change what the search finds: search again.
        if (onHistory(*hit)) RunSearch();
    });
}

void frmSearch::cmdClose_Click() { hide(); }

void frmSearch::Form_Resize() {
    // At the designed width of 11400, w is 11040 and the text box gets 11040 - 600 - 1560 = 8880,
    // as in the constructor. The lower bounds keep a very small window from giving negative sizes.
    Ignoring([&] {
        if (windowState() == WindowState::Minimized) return;
        const int w = width() - 360;
        const int h = height() - 375;
        txtSearch.move(720, 120, std::max(1200, w - 600 - 1560), 315);
        cmdSearch.move(txtSearch.left() + txtSearch.width() + 120, 100, 1440, 375);
        lstResults.move(120, 600, w, std::max(600, h - 600 - 1200));
        lblCount.move(120, lstResults.top() + lstResults.height() + 60, w, 255);
        cmdClose.move(picSB.width() - 1320, 112, 1200, 375);
    });
}

}  // namespace qel::host
