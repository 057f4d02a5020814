#pragma once
// frmReports: the modal picker in which a document's related or where-used links are chosen, in
// a tree of folders and reports. The caller sets Mode, calls LoadMe and reads isCancel after it
// returns: False means the ticked set was saved.
//
// Lifecycle: Close only hides the dialog (it stays loaded, isCancel unchanged); Save and a close
// request from the window frame unload it, and the next LoadMe loads it afresh (isCancel True
// again, the placement restored from the settings store).
#include <cstdint>

#include "common/runtime.h"
#include "library/recordset.h"
#include "toolkit/form.h"
#include "toolkit/image_list.h"
#include "toolkit/tree_view.h"

namespace qel {

class frmReports : public Form {
  public:
    explicit frmReports(Runtime& rt);

    // 2: the related documents of the item, 3: its where-used documents.
    int32_t Mode = 0;
    // True from the load until a Save completes.
    bool isCancel = true;

    // Fills the tree for the document and shows the dialog modally; returns when it has been
    // hidden or unloaded.
    void LoadMe(int32_t IdItem);

    // Image positions in ImageList1.
    static constexpr int kClosedFolder = 1;
    static constexpr int kOpenFolder = 2;
    static constexpr int kClosedBook = 8;
    static constexpr int kOpenBook = 9;
    static constexpr int kTicked = 12;
    static constexpr int kUnticked = 13;

    // Designed size and the smallest size the person may drag it to, in twips.
    static constexpr int kDesignWidth = 5835;
    static constexpr int kDesignHeight = 6300;
    static constexpr int kMinWidth = 5715;
    static constexpr int kMinHeight = 3000;

    TreeView twRep;
    ImageList ImageList1;
    PictureBox picBotton;
    CommandButton cmdSelectAll, cmdDeselectAll, cmdSave, cmdClose;
    Subclass Subclass1;

  private:
    void LoadCateg();
    void LoadReportsRelated();
    void LoadReportsWhereUsed();
    // The report nodes of one mode's candidate list.
    void LoadReports(RecordSetPtr reports);
    void SetAllTicks(int image);

    void Form_Load();
    void Form_Resize();
    void Form_QueryUnload(bool& cancel);
    void Form_Unload();
    void cmdSelectAll_Click();
    void cmdDeselectAll_Click();
    void cmdSave_Click();
    void cmdClose_Click();
    void twRep_DblClick();
    void Subclass1_WndProc(int32_t& msg, intptr_t wParam, intptr_t& lParam, int32_t& result);

    Runtime& rt_;
    int32_t IdItem_ = 0;
};

}  // namespace qel
