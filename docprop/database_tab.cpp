// The Database tab: the report's data source and SQL text, and the data source catalogue.
#include <vector>

#include "common/modMain.h"
#include "common/text_transfer.h"
#include "dialogs/data_source_dialog.h"
#include "docprop/docprop.h"
#include "library/connection_string.h"
#include "library/packed.h"

namespace qel {

namespace {

// The tag of a combo item that stands for a catalogue entry: id, connection string, description.
std::string itemTag(int32_t id, const std::string& connectionString,
                    const std::string& description) {
    // The order is fixed by the readers, which take the id from part 0, the connection string from
    // part 1 and the description from part 2. The connection string is the real one, not the
    // masked text. The name is not packed, since it is the item's own text.
    return Pack({str(id), connectionString, description});
}

std::vector<std::string> tagParts(const ComboItem& item) { return Split(item.tag().toString()); }

// Throws std::out_of_range if the tag has no parts, so it suits only items tagged through itemTag.
int32_t tagId(const ComboItem& item) { return Variant(tagParts(item).at(0)).toLong(); }

// Shows a connection string with its secrets masked and keeps the real one for Save.
void showConnection(TextBox& box, std::string& real, const std::string& connectionString) {
    // The two are always changed together. Setting the box alone would leave Save writing the
    // previous source's string.
    real = connectionString;
    box.setText(RedactConnectionString(connectionString));
}

// Sets the four members that a report's copy of a data source carries.
void copyDataSource(DataSource& to, int32_t id, const std::string& name,
                    const std::string& connectionString, const std::string& description) {
    // The id goes along with the copy, because LoadDatabaseTab uses it to find the catalogue entry
    // again.
    to.setIdDataSource(id);
    to.setName(name);
    to.setConnectionString(connectionString);
    to.setDescription(description);
}

}  // namespace

// Works from the report already held by the panel, not from the id. The order matters: the fields
// are cleared, then the combo is filled from the catalogue, and then the report's source is looked
// up among those items.
void DocProp::LoadDatabaseTab(int32_t /*IdReport*/) {
    // Nothing of the previous report may stay on show, also when a step below fails.
    cmbDataSource.comboItems().clear();
    cmbDataSource.setText("");
    cmbDataSource.setToolTipText("");
    showConnection(txtDataSource, dsConnectionString_, "");
    // A copy left over from the previous report would otherwise be written into this one by
    // SaveDatabaseTab.
    dsOwnCopy_.reset();
    txtSQLString.setText("");

    for (const std::shared_ptr<DataSource>& ds : app().DataSources()) {
        ComboItem& item =
            cmbDataSource.comboItems().add(0, itemKey(ds->IdDataSource()), ds->Name());
        item.setTag(itemTag(ds->IdDataSource(), ds->ConnectionString(), ds->Description()));
    }

    const std::shared_ptr<DataSettings> data = qelReport()->DataSettings();
    // A report without data settings leaves the fields empty, but the catalogue can still be
    // chosen from.
    if (!data) return;

    const std::shared_ptr<DataSource>& own = data->DataSource();
    // An id of 0 or less counts as no data source, and the source fields stay cleared.
    if (own && own->IdDataSource() > 0) {
        if (ComboItem* item = cmbDataSource.comboItems().find(itemKey(own->IdDataSource()))) {
            cmbDataSource.setSelectedItem(item);
        } else {
            // The entry is gone from the catalogue: show the report's own copy, without a combo
            // item for it, and keep it so that Save writes it back unchanged.
            dsOwnCopy_ = app().NewDataSource();
            copyDataSource(*dsOwnCopy_, own->IdDataSource(), own->Name(), own->ConnectionString(),
                           own->Description());
            cmbDataSource.setText(own->Name());
        }
        // Description and connection string come from the report's own copy even when the
        // catalogue has the entry. If the two differ, the catalogue's values appear once the item
        // is clicked.
        cmbDataSource.setToolTipText(own->Description());
        showConnection(txtDataSource, dsConnectionString_, own->ConnectionString());
    }

    SelfRef<Query> query(rt_);
    query.set(data->Query());
    txtSQLString.setText(query->SQLString());
}

// Only fills the working report; SaveItem stores it afterwards. Settings, query and source are all
// created new, so nothing is carried over from those the report was read with.
void DocProp::SaveDatabaseTab(Report& work) {
    work.setDataSettings(app().NewDataSettings());
    const std::shared_ptr<DataSettings> data = work.DataSettings();

    data->setQuery(app().NewQuery());
    data->Query()->setSQLString(txtSQLString.text());
    data->Query()->setIdReport(IdReport_);

    data->setDataSource(app().NewDataSource());
    DataSource& ds = *data->DataSource();
    // A selected item wins over the kept copy, and with neither the new source stays as created.
    // The description is taken from the combo's tool tip, so code that changes that tip also
    // changes what is saved.
    if (ComboItem* item = cmbDataSource.selectedItem())
        copyDataSource(ds, tagId(*item), item->text(), dsConnectionString_,
                       cmbDataSource.toolTipText());
    else if (dsOwnCopy_)
        copyDataSource(ds, dsOwnCopy_->IdDataSource(), dsOwnCopy_->Name(),
                       dsOwnCopy_->ConnectionString(), dsOwnCopy_->Description());
}

void DocProp::RefreshDSNButtons() {
    bool selected = cmbDataSource.selectedItem() != nullptr;
    // The catalogue's data sources are changed by those who manage them.
    bool manages = true;
    Ignoring([&] { manages = app().Rights().dataSources; });
    // Edit and Delete act on the selected entry and so need one. Add needs none and is not touched
    // here.
    cmdDeleteDSN.setEnabled(selected && manages);
    cmdEditDSN.setEnabled(selected && manages);
}

void DocProp::cmbDataSource_Click() {
    if (ComboItem* item = cmbDataSource.selectedItem()) {
        std::vector<std::string> parts = tagParts(*item);
        cmbDataSource.setToolTipText(parts.at(2));
        showConnection(txtDataSource, dsConnectionString_, parts.at(1));
        // The person has now chosen a catalogue entry, so the copy of the vanished one must no
        // longer be kept for saving.
        dsOwnCopy_.reset();
    }
    RefreshDSNButtons();
}

void DocProp::cmdEditSQL_Click() {
    // Unlocks the text until the next save, when SaveItem locks it again.
    txtSQLString.setLocked(false);
    txtSQLString.setBackColor(color::rgb(255, 255, 255));
    txtSQLString.setFocus();
    cmdImport.setEnabled(true);
    cmdExport.setEnabled(true);
}

void DocProp::cmdImport_Click() {
    // A neutral open dialog, not the title and filter another tab's save left behind.
    if (auto text = importTextFile(
            rt_, cmmDialog,
            {.flags = kImportFlags, .title = "", .filter = "", .defaultExt = "*.txt"}))
        txtSQLString.setText(*text);
}

// Writes the text as it stands in the box, including edits not yet saved.
void DocProp::cmdExport_Click() {
    exportTextFile(rt_, cmmDialog,
                   {.flags = kExportFlags,
                    .title = "Export file",
                    .filter = "Text File (*.txt)|*.txt",
                    .defaultExt = "*.txt"},
                   txtSQLString.text());
}

void DocProp::cmdAddDSN_Click() {
    {
        // The dialog object is shared between uses, so it is unloaded on every way out of this
        // block, also after Cancel or an error. The inner block ends before the buttons are
        // refreshed.
        frmDS& dialog = dataSourceDialog();
        UnloadOnExit unload{dialog};
        dialog.AddDataSource();
        dialog.show(true);
        if (!dialog.isCancel()) {
            const std::shared_ptr<DataSource> ds = dialog.qelDataSource();
            // The id forms the item's key, so an entry without a positive id is not added.
            if (ds && ds->IdDataSource() > 0) {
                ComboItem& item =
                    cmbDataSource.comboItems().add(0, itemKey(ds->IdDataSource()), ds->Name());
                item.setTag(itemTag(ds->IdDataSource(), ds->ConnectionString(), ds->Description()));
                cmbDataSource.setSelectedItem(&item);
                item.setSelected(true);
                cmbDataSource.setText(ds->Name());
                showConnection(txtDataSource, dsConnectionString_, ds->ConnectionString());
                dsOwnCopy_.reset();
                cmbDataSource.setToolTipText(ds->Description());
                cmbDataSource.refresh();
                cmbDataSource.setFocus();
            }
        }
    }
    RefreshDSNButtons();
}

void DocProp::cmdEditDSN_Click() {
    ComboItem* item = cmbDataSource.selectedItem();
    if (!item) return;
    const int32_t id = tagId(*item);
    SelfRef<DataSource> entry(rt_);
    // The entry is read anew by its id, so the dialog does not start from the copy packed in the
    // tag.
    entry.set(app().GetDataSource(id));

    frmDS& dialog = dataSourceDialog();
    UnloadOnExit unload{dialog};
    dialog.setQelDataSource(entry.get());
    dialog.EditDataSource();
    dialog.setCaption("Edit Data Source");
    dialog.show(true);
    if (dialog.isCancel()) return;

    const std::shared_ptr<DataSource> ds = dialog.qelDataSource();
    // The item keeps its key, which is built from the id; its text and tag are replaced so that
    // later clicks and saves use the edited values.
    item->setText(ds->Name());
    item->setTag(itemTag(ds->IdDataSource(), ds->ConnectionString(), ds->Description()));
    // The edit field shows the selected item's new name.
    cmbDataSource.setText(ds->Name());
    cmbDataSource.setToolTipText(ds->Description());
    showConnection(txtDataSource, dsConnectionString_, ds->ConnectionString());
}

void DocProp::cmdDeleteDSN_Click() {
    if (ComboItem* item = cmbDataSource.selectedItem()) {
        int answer = rt_.desktop().msgBox(
            "Are you sure you want to delete\rdata source '" + item->text() + "' ?",
            mb::kQuestion | mb::kYesNo, "Quelora");
        if (answer == mb::kYes) {
            std::vector<std::string> parts = tagParts(*item);
            // Rebuilds the entry from the item's tag and text so that Delete can be called on it.
            std::shared_ptr<DataSource> ds = app().NewDataSource();
            copyDataSource(*ds, Variant(parts.at(0)).toLong(), item->text(), parts.at(1),
                           parts.at(2));
            // The item leaves the combo only if the deletion succeeded; otherwise the tab stays as
            // it was.
            if (ds->Delete()) {
                // The key is copied out first, and the item is not used again once it has been
                // removed.
                const std::string key = item->key();
                cmbDataSource.comboItems().remove(key);
                cmbDataSource.setToolTipText("");
                cmbDataSource.setText("");
                cmbDataSource.setSelectedItem(nullptr);
                // With the selection and the real string cleared too, the next save of the report
                // no longer refers to the deleted source.
                showConnection(txtDataSource, dsConnectionString_, "");
            }
        }
    }
    RefreshDSNButtons();
}

}  // namespace qel
