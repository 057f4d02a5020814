// Opening a listed document: a report through the library, a stored document through the
// stored-document class of the library's storage mode.
#include "common/modMain.h"
#include "docprop/docprop.h"
#include "library/stored_document.h"

namespace qel {

namespace {

Error notInCatalogue(int32_t IdReport) {
    return Error(err::kObjectNotSet,
                 "The document " + std::to_string(IdReport) + " is not in the catalogue",
                 "QELDocProp");
}

}  // namespace

void DocProp::cmdOpen_Click() {
    Trapped(rt_, "cmdOpen_Click()", [&] {
        if (ListItem* item = lstWhereUsed.selectedItem())
            OpenDocument(item->tag().toLong(rt_.regional()), true);
    });
}

void DocProp::cmdOpenRelated_Click() {
    Trapped(rt_, "cmdOpenRelated_Click()", [&] {
        if (ListItem* item = lstRelated.selectedItem())
            OpenDocument(item->tag().toLong(rt_.regional()), true);
    });
}

void DocProp::OpenDocument(int32_t IdReport, bool Flag) {
    Desktop& desktop = rt_.desktop();
    Trapped(
        rt_, "modMain.mnuOpNewRep_Click()",
        [&] {
            desktop.setMousePointer(MousePointer::Hourglass);
            app().setIdCurrentUser(rt_.IdAuthor());
            const int32_t mode = app().StorageMode();
            const int32_t type = app().GetDocumentType(IdReport);
            if (type == 0) {
                reportOrFail(IdReport)->OpenReport(true, false, true, Flag);
            } else if (type == 1) {
                // A report the library does not return only matters once it is read: with no
                // document store there is nothing to read, and nothing opens.
                std::shared_ptr<Report> report = app().GetReport(IdReport, false);
                const char* className = mode == 2   ? kExchangeDocumentClass
                                        : mode == 3 ? kFileServerDocumentClass
                                                    : nullptr;
                if (className) {
                    std::shared_ptr<StoredDocument> doc = rt_.CreateObject(className);
                    if (!report) throw notInCatalogue(IdReport);
                    // Read one by one, in this order, before the call.
                    int32_t idStore = report->IdStoreDocument();
                    std::string location =
                        mode == 2 ? report->ExchangeLocation() : report->FilePath();
                    std::string storeInfo = report->StoreInfo();
                    std::string name = report->Name();
                    doc->OpenStoredDocument(idStore, ConnectionRef{}, location, storeInfo, name);
                }
            }
            desktop.setMousePointer(MousePointer::Default);
        },
        /*restorePointer=*/true);
}

std::shared_ptr<Report> DocProp::reportOrFail(int32_t IdReport) {
    std::shared_ptr<Report> report = app().GetReport(IdReport, false);
    if (!report) throw notInCatalogue(IdReport);
    return report;
}

}  // namespace qel
