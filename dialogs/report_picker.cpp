#include "dialogs/report_picker.h"

#include <string_view>
#include <unordered_map>

#include "common/modMain.h"
#include "common/modMinMax.h"
#include "library/application.h"

namespace qel {

namespace {

constexpr int kBarHeight = 420;
constexpr int kButtonWidth = 1200;
constexpr int kButtonHeight = 375;
// The window frame around the client area of a sizable dialog: two 4-pixel borders across, the
// caption bar and the borders down. The docked bar sits on the client area's bottom edge.
constexpr int kFrameAcross = 120;
constexpr int kFrameDown = 510;

// The picture of each position of ImageList1; the picker uses 1, 2, 8, 9, 12 and 13.
constexpr const char* kPictures[14] = {
    "folder",        "folder-open",  "folder-shared", "folder-shared-open", "document",
    "document-open", "document-new", "book",          "book-open",          "book-locked",
    "book-new",      "checked",      "unchecked",     "checked-grey"};

std::string categoryKey(int32_t id) { return "c" + str(id); }

// A report node's key, "r<id>": the picker makes two for each of 100,000 reports (the hint
// ahead and the node's own).
IdKey reportKey(int32_t id) { return {'r', id}; }

bool isReportNode(const Node& n) { return !n.key().empty() && n.key()[0] == 'r'; }

}  // namespace

frmReports::frmReports(Runtime& rt)
    : Form("frmReports", rt.desktop()),
      twRep(this, "twRep"),
      ImageList1(this, "ImageList1"),
      picBotton(this, "picBotton"),
      cmdSelectAll(&picBotton, "cmdSelectAll"),
      cmdDeselectAll(&picBotton, "cmdDeselectAll"),
      cmdSave(&picBotton, "cmdSave"),
      cmdClose(&picBotton, "cmdClose"),
      Subclass1(this, "Subclass1"),
      rt_(rt) {
    setCaption("  Reports");
    move(0, 0, kDesignWidth, kDesignHeight);

    for (const char* picture : kPictures) ImageList1.add(picture);
    twRep.setImageList(&ImageList1);

    picBotton.setAlign(2);
    picBotton.move(0, kDesignHeight - kFrameDown - kBarHeight, kDesignWidth - kFrameAcross,
                   kBarHeight);
    auto button = [](CommandButton& b, const char* caption, int left) {
        b.setCaption(caption);
        b.move(left, 0, kButtonWidth, kButtonHeight);
    };
    button(cmdSelectAll, "&Select All", 90);
    button(cmdDeselectAll, "&Deselect All", 1360);
    button(cmdSave, "&Save", 3000);
    button(cmdClose, "&Close", 4320);
    cmdClose.setCancel(true);
    twRep.move(85, 85, kDesignWidth - 300, kDesignHeight - kBarHeight - 600);

    onLoad = [this] { Form_Load(); };
    onResize = [this] { Form_Resize(); };
    onQueryUnload = [this](bool& cancel) { Form_QueryUnload(cancel); };
    onUnload = [this] { Form_Unload(); };
    cmdSelectAll.onClick = [this] { cmdSelectAll_Click(); };
    cmdDeselectAll.onClick = [this] { cmdDeselectAll_Click(); };
    cmdSave.onClick = [this] { cmdSave_Click(); };
    cmdClose.onClick = [this] { cmdClose_Click(); };
    twRep.onDblClick = [this] { twRep_DblClick(); };
    Subclass1.onMessage = [this](int32_t& msg, intptr_t wParam, intptr_t& lParam, int32_t& result) {
        Subclass1_WndProc(msg, wParam, lParam, result);
    };
}

void frmReports::LoadMe(int32_t IdItem) {
    Desktop& desktop = rt_.desktop();
    Trapped(
        rt_, "LoadMe()",
        [&] {
            desktop.setMousePointer(MousePointer::Hourglass);
            IdItem_ = IdItem;
            LoadCateg();
            desktop.setMousePointer(MousePointer::Default);
            show(/*modal=*/true);
        },
        /*restorePointer=*/true);
}

void frmReports::LoadCateg() {
    // The tree keeps whatever was added before an error, and the dialog still opens.
    Trapped(rt_, "frmMain.LoadCateg()", [&] {
        RecordSetPtr result = rt_.app().GetCategories(-1, 0, 0);
        RecordSet& categories = *result;
        ensureLoaded();
        TreeNodes& nodes = twRep.nodes();
        nodes.clear();
        const RegionalSettings& rs = rt_.regional();
        const int32_t fId = categories.FieldIndex("IdCateg");
        const int32_t fName = categories.FieldIndex("Name");
        const int32_t fParent = categories.FieldIndex("IdParent");
        for (; !categories.Eof(); categories.MoveNext()) {
            const Variant parentField = categories.Fields(fParent);
            const int32_t idParent = parentField.isNull() ? 0 : parentField.toLong(rs);
            const int32_t idCateg = categories.Fields(fId).toLong(rs);
            int image = 0, selectedImage = 0;
            if (idCateg == kRootCategory) {
                image = kClosedBook;
                selectedImage = kOpenBook;
            } else if (idCateg != kRecycleBin) {
                image = kClosedFolder;
                selectedImage = kOpenFolder;
            }
            std::string parentKey = idParent != 0 ? categoryKey(idParent) : std::string();
            Node& node = nodes.add(parentKey, Relationship::Child, categoryKey(idCateg),
                                   categories.Fields(fName).toString(rs), image, selectedImage);
            node.setTag(idCateg);
            node.setExpanded(true);
        }
        categories.Close();

        Node& root = nodes.item(categoryKey(kRootCategory));
        twRep.setSelectedItem(&root);
        twRep.ensureVisible(root);
        // The recycle bin is never offered.
        nodes.remove(categoryKey(kRecycleBin));

        if (Mode == 2)
            LoadReportsRelated();
        else if (Mode == 3)
            LoadReportsWhereUsed();
    });
}

void frmReports::LoadReportsRelated() { LoadReports(rt_.app().GetRelatedDocuments(IdItem_, true)); }

void frmReports::LoadReportsWhereUsed() {
    LoadReports(rt_.app().GetWhereUsedDocuments(IdItem_, true));
}

void frmReports::LoadReports(RecordSetPtr result) {
    RecordSet& reports = *result;
    TreeNodes& nodes = twRep.nodes();
    // The folders are in the tree already: each report goes under its folder's node, found by
    // the folder's id rather than by the node's key.
    std::unordered_map<int32_t, Node*> folders;
    for (Node& node : nodes)
        if (!isReportNode(node)) folders.emplace(node.tag().toLong(), &node);
    nodes.reserve(static_cast<size_t>(nodes.count() + reports.RecordCount()));
    const int32_t fId = reports.FieldIndex("IdReport");
    const int32_t fName = reports.FieldIndex("Name");
    const int32_t fCateg = reports.FieldIndex("IdCateg");
    const int32_t fFirst = reports.FieldIndex("UserFName");
    const int32_t fLast = reports.FieldIndex("UserLName");
    const int32_t fLinked = reports.FieldIndex("IdDocRelated");
    // The reports come by name, so their keys land all over the key table: each one is hinted
    // some rows before it is added.
    constexpr size_t kAhead = 8;
    std::string text;
    for (; !reports.Eof(); reports.MoveNext()) {
        if (int32_t later = 0; reports.peekLong(fId, kAhead, later))
            nodes.prefetch(reportKey(later).view());
        // The name, then "  [" and the first name, then the last name and "]", each half only
        // when that name is known.
        text.assign(reports.textAt(fName));
        if (!reports.isNull(fFirst)) text.append("  [").append(reports.textAt(fFirst));
        if (!reports.isNull(fLast)) text.append(reports.textAt(fLast)).append("]");
        const int image =
            !reports.isNull(fLinked) && reports.longAt(fLinked) != 0 ? kTicked : kUnticked;
        const int32_t id = reports.longAt(fId);
        auto folder = folders.find(reports.longAt(fCateg));
        if (folder == folders.end()) throw Error::standard(err::kElementNotFound);
        Node& node = nodes.add(*folder->second, Relationship::Child,
                               std::string(reportKey(id).view()), text, image, image);
        node.setTag(id);
        node.setExpanded(true);
    }
    reports.Close();
}

void frmReports::twRep_DblClick() {
    Node* node = twRep.selectedItem();
    if (!node || !isReportNode(*node)) return;
    const int image = node->image() == kTicked ? kUnticked : kTicked;
    node->setImages(image, image);
}

void frmReports::SetAllTicks(int image) {
    // One update of the shown tree for the whole run, not one per report.
    TreeNodes::Batch batch(twRep.nodes());
    for (Node& node : twRep.nodes())
        if (isReportNode(node)) node.setImages(image, image);
}

void frmReports::cmdSelectAll_Click() {
    Trapped(rt_, "cmdSelectAll_Click()", [&] { SetAllTicks(kTicked); });
}

void frmReports::cmdDeselectAll_Click() {
    Trapped(rt_, "cmdDeselectAll_Click()", [&] { SetAllTicks(kUnticked); });
}

void frmReports::cmdSave_Click() {
    Desktop& desktop = rt_.desktop();
    // A failing save leaves the dialog open with its ticks and isCancel as it was.
    Trapped(
        rt_, "cmdSave_Click()",
        [&] {
            desktop.setMousePointer(MousePointer::Hourglass);
            Collection documents;
            for (const Node& node : twRep.nodes())
                if (node.image() == kTicked) documents.Add(node.tag());
            if (Mode == 2)
                rt_.app().SaveRelatedDocuments(documents, IdItem_);
            else if (Mode == 3)
                rt_.app().SaveWhereUsedDocuments(documents, IdItem_);
            desktop.setMousePointer(MousePointer::Default);
            hide();
            desktop.doEvents();
            isCancel = false;
            unload();
        },
        /*restorePointer=*/true);
}

void frmReports::cmdClose_Click() {
    // Hidden, not unloaded: the next LoadMe shows it again where it was.
    hide();
    rt_.desktop().doEvents();
}

void frmReports::Form_Load() {
    Ignoring([&] { isCancel = true; });
    Ignoring([&] { LoadWindowPlacement(*this, false, rt_.settings(), rt_.regional()); });
    Ignoring([&] { SetMinMax(*this, Subclass1); });
}

void frmReports::Form_Resize() {
    // The bar keeps to the bottom edge of the client area, across its width.
    Ignoring([&] {
        picBotton.move(0, height() - kFrameDown - kBarHeight, width() - kFrameAcross, kBarHeight);
    });
    // Too small (minimised) gives negative sizes, which are refused and ignored.
    Ignoring([&] { twRep.move(85, 85, width() - 300, height() - picBotton.height() - 600); });
}

void frmReports::Form_QueryUnload(bool& /*cancel*/) {
    // Never refused.
    Ignoring([&] {
        hide();
        rt_.desktop().doEvents();
    });
}

void frmReports::Form_Unload() {
    // A placement that cannot be stored must not keep the dialog from unloading.
    Ignoring([&] { SaveWindowPlacement(*this, false, rt_.settings(), rt_.regional()); });
}

void frmReports::Subclass1_WndProc(int32_t& msg, intptr_t wParam, intptr_t& lParam,
                                   int32_t& result) {
    MinMaxMessage(msg, wParam, lParam, result, twipsToPixels(kMinWidth), twipsToPixels(kMinHeight),
                  -1, -1);
}

}  // namespace qel
