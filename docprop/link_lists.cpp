// The Related Items and Where Used lists. The two tabs behave alike; a LinkTab says which list,
// which library operations, which texts and which picker mode belong to each, and one set of
// routines below serves both.
#include "common/modMain.h"
#include "dialogs/report_picker.h"
#include "docprop/docprop.h"
#include "toolkit/regional.h"

namespace qel {

namespace {

constexpr const char* kAppTitle = "QELDocProp";

struct LinkTab {
    ListView DocProp::*list;
    RecordSetPtr (Application::*get)(int32_t, bool);
    void (Application::*remove)(int32_t, const Collection&);
    const char* confirmation;
    int32_t pickerMode;
    const char* addOrigin;
    const char* deleteOrigin;
};

const LinkTab kRelatedTab{&DocProp::lstRelated,
                          &Application::GetRelatedDocuments,
                          &Application::DeleteRelatedDocuments,
                          "Are you sure you want to delete related documents?",
                          2,
                          "cmdAddRelated_Click()",
                          "cmdDelRelated_Click()"};

const LinkTab kWhereUsedTab{&DocProp::lstWhereUsed,
                            &Application::GetWhereUsedDocuments,
                            &Application::DeleteWhereUsedDocuments,
                            "Are you sure you want to delete 'Where used' documents?",
                            3,
                            "cmdAdd_Click()",
                            "cmdDelete_Click()"};

// The "Check Out" cell into `text`: the first name, then a blank and the last name when there
// is one.
void checkOutText(std::string& text, const RecordSet& docs, int32_t fFirst, int32_t fLast) {
    text.clear();
    if (!docs.isNull(fFirst)) text = docs.textAt(fFirst);
    if (!docs.isNull(fLast)) text.append(" ").append(docs.textAt(fLast));
}

// Errors go to the caller unchanged; the list keeps the items added before one.
void loadLinks(const LinkTab& tab, DocProp& panel, int32_t IdReport) {
    Runtime& rt = panel.runtime();
    const RegionalSettings& rs = rt.regional();
    const GeneralDateFormat modifiedText(rs);
    ListView& list = panel.*tab.list;
    list.clear();
    RecordSetPtr result = (rt.app().*tab.get)(IdReport, false);
    RecordSet& docs = *result;
    const int32_t fId = docs.FieldIndex("IdReport");
    const int32_t fName = docs.FieldIndex("Name");
    const int32_t fModified = docs.FieldIndex("Modified");
    const int32_t fFirst = docs.FieldIndex("UserFName");
    const int32_t fLast = docs.FieldIndex("UserLName");
    list.listItems().reserve(static_cast<size_t>(docs.RecordCount()));
    // A row's cells are written into these and copied into its item.
    std::string modified;
    std::string checkOut;
    for (; !docs.Eof(); docs.MoveNext()) {
        const int32_t id = docs.longAt(fId);
        std::string name(docs.textAt(fName));
        if (docs.isNull(fModified)) {
            // The row is listed, and its Null change time ends the load (Invalid use of Null).
            list.listItems().add(0, itemKey(id), name);
            docs.Fields(fModified).toString(rs);
        }
        modified.clear();
        modifiedText.appendTo(modified, docs.dateAt(fModified));
        checkOutText(checkOut, docs, fFirst, fLast);
        // Modified, Path, Check Out.
        const std::string_view cells[] = {modified, " ", checkOut};
        list.listItems().add(0, itemKey(id), std::move(name),
                             std::span<const std::string_view>(cells), Variant(id));
    }
    docs.Close();
}

void deleteLinks(const LinkTab& tab, DocProp& panel) {
    Runtime& rt = panel.runtime();
    Trapped(rt, tab.deleteOrigin, [&] {
        Collection documents;
        for (ListItem& item : (panel.*tab.list).listItems())
            if (item.checked()) documents.Add(item.tag());
        Desktop& desktop = rt.desktop();
        if (documents.Count() == 0) {
            desktop.msgBox("Select documents to delete!", mb::kExclamation | mb::kOKOnly,
                           kAppTitle);
            return;
        }
        if (desktop.msgBox(tab.confirmation, mb::kQuestion | mb::kYesNo | mb::kDefaultButton1,
                           kAppTitle) != mb::kYes)
            return;
        int32_t IdReport = panel.IdReport();
        (rt.app().*tab.remove)(IdReport, documents);
        loadLinks(tab, panel, IdReport);
    });
}

void addLinks(const LinkTab& tab, DocProp& panel) {
    Trapped(panel.runtime(), tab.addOrigin, [&] {
        frmReports& picker = panel.reportPicker();
        picker.Mode = tab.pickerMode;
        picker.LoadMe(panel.IdReport());
        if (!picker.isCancel) loadLinks(tab, panel, panel.IdReport());
    });
}

}  // namespace

void DocProp::LoadRelated(int32_t IdReport) { loadLinks(kRelatedTab, *this, IdReport); }
void DocProp::LoadWhereUsed(int32_t IdReport) { loadLinks(kWhereUsedTab, *this, IdReport); }
void DocProp::cmdAddRelated_Click() { addLinks(kRelatedTab, *this); }
void DocProp::cmdDelRelated_Click() { deleteLinks(kRelatedTab, *this); }
void DocProp::cmdAdd_Click() { addLinks(kWhereUsedTab, *this); }
void DocProp::cmdDelete_Click() { deleteLinks(kWhereUsedTab, *this); }

}  // namespace qel
