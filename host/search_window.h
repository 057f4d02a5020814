#pragma once
// frmSearch: the catalogue search. The person types words (a part in double quotes counts as
// one) and presses Search; each place an item matched is a row: the item, the field, the line
// and that line as context. "Go to" (or a double click) closes the window with the row's item
// chosen, for the host to show; "History..." opens the chosen report's or macro's history.
#include <optional>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "library/search.h"
#include "toolkit/form.h"
#include "toolkit/list_view.h"

namespace qel::host {

class frmSearch : public Form {
  public:
    explicit frmSearch(Runtime& rt);
    ~frmSearch() override;

    // Shows the window modally; with a text, it is searched at once.
    void LoadMe(const std::string& text);

    // The place the person chose to go to, once the window is closed by Go to.
    std::optional<SearchHit> chosen;
    // Called by History... with the selected place; true when a version was restored.
    std::function<bool(const SearchHit&)> onHistory;
    // Tells the items in the recycle bin, which the list marks as such.
    std::function<bool(const SearchHit&)> isInRecycleBin;

    Label lblSearch;
    TextBox txtSearch;
    CommandButton cmdSearch;
    ListView lstResults;
    Label lblCount;
    PictureBox picSB;
    CommandButton cmdGoTo, cmdHistory, cmdClose;

  private:
    void Form_Resize();
    void cmdSearch_Click();
    void lstResults_ItemClick(ListItem& item);
    void lstResults_DblClick();
    void cmdGoTo_Click();
    void cmdHistory_Click();
    void cmdClose_Click();

    // Searches the text in the box and lists the places.
    void RunSearch();
    const SearchHit* SelectedHit() const;
    void EnableButtons();

    Runtime& rt_;
    std::vector<SearchHit> hits_;
};

}  // namespace qel::host
