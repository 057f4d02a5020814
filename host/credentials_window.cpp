/*
 * Lists the catalogue's data sources with the state of their passwords, and lets the person store
 * or forget one. LoadSources builds the rows when the form loads and again after a password was
 * set or forgotten, so the list shows what the store answers. Each row carries its data source's
 * id in the tag, from which selectedId tells the click handlers what to work on.
 */
#include "host/credentials_window.h"

#include "common/modMain.h"
#include "dialogs/password_prompt.h"
#include "library/application.h"
#include "library/credential_store.h"
#include "library/data_settings.h"

namespace qel::host {

frmCredentials::frmCredentials(Runtime& rt)
    : Form("frmCredentials", rt.desktop()),
      lblStore(this, "lblStore"),
      lstSources(this, "lstSources"),
      cmdSet(this, "cmdSet"),
      cmdForget(this, "cmdForget"),
      cmdClose(this, "cmdClose"),
      rt_(rt) {
    setCaption("Credentials");
    move(0, 0, 7800, 4800);
    setEscapeCloses(true);
    lblStore.move(120, 120, 7500, 480);
    lstSources.move(120, 720, 5900, 3600);
    lstSources.setColumnsFitContents(true);
    lstSources.columnHeaders().add(0, "", "Data source");
    lstSources.columnHeaders().add(0, "", "User");
    lstSources.columnHeaders().add(0, "", "Password");
    int top = 720;
    for (auto [button, caption] :
         {std::pair{&cmdSet, "&Set..."}, {&cmdForget, "&Forget"}, {&cmdClose, "&Close"}}) {
        button->setCaption(caption);
        button->move(6180, top, 1500, 375);
        top += 480;
    }
    cmdClose.setCancel(true);

    onLoad = [this] { Form_Load(); };
    lstSources.onItemClick = [this](ListItem&) { UpdateButtons(); };
    lstSources.onDblClick = [this] { cmdSet_Click(); };
    cmdSet.onClick = [this] { cmdSet_Click(); };
    cmdForget.onClick = [this] { cmdForget_Click(); };
    cmdClose.onClick = [this] { unload(); };
}

void frmCredentials::Form_Load() {
    Trapped(rt_, "Form_Load()", [&] { LoadSources(0); });
}

// Builds the list afresh and selects the row whose id is given. Form_Load passes 0; when no source
// has that id, the first row is selected instead.
void frmCredentials::LoadSources(int32_t select) {
    lblStore.setCaption("Passwords of data sources are kept in " +
                        personalCredentialStore()->describe() + ".");
    lstSources.clear();
    Application& app = rt_.app();
    for (const auto& ds : app.DataSources()) {
        const std::string shared = ConnectionString::SplitSecrets(ds->ConnectionString()).shared;
        // The key is made from the shared part of the connection string, after the secrets were
        // split off; its uid fills the User column.
        const CredentialKey key = app.CredentialKeyOf(ds->IdDataSource(), shared);
        std::string state;
        try {
            state = personalCredentialStore()->find(key) ? kPasswordKept : kPasswordNotKept;
        } catch (const Error& e) {
            // The store's error becomes the text of this one row, and the loop goes on with the
            // other sources.
            state = e.Description();
        }
        ListItem& item = lstSources.listItems().add(0, itemKey(ds->IdDataSource()), ds->Name());
        item.setSubItem(1, key.uid);
        item.setSubItem(2, state);
        item.setTag(Variant(ds->IdDataSource()));
        if (ds->IdDataSource() == select) item.setSelected(true);
    }
    if (!lstSources.selectedItem() && lstSources.listItems().count() > 0)
        lstSources.listItems().item(1).setSelected(true);
    UpdateButtons();
}

void frmCredentials::UpdateButtons() {
    const bool any = selectedId().has_value();
    cmdSet.setEnabled(any);
    // The state is read back from the list's own text, so a row that shows "Not kept" or an error
    // leaves Forget disabled. The test of any comes first because selectedItem may be null.
    cmdForget.setEnabled(any && lstSources.selectedItem()->subItem(2) == kPasswordKept);
}

std::optional<int32_t> frmCredentials::selectedId() const {
    const ListItem* item = lstSources.selectedItem();
    if (!item) return std::nullopt;
    return item->tag().toLong();
}

void frmCredentials::cmdSet_Click() {
    const std::optional<int32_t> id = selectedId();
    // A double click on the list arrives here too, possibly with no row selected.
    if (!id) return;
    Trapped(rt_, "cmdSet_Click()", [&] {
        std::shared_ptr<DataSource> ds = rt_.app().GetDataSource(*id);
        if (!ds) return;
        // The list is reloaded just when the prompt reports success; otherwise the rows stay as
        // they are.
        if (AskDataSourcePassword(
                rt_, DataSourcePasswordRequest(rt_.app(), *id, ds->Name(), ds->ConnectionString())))
            LoadSources(*id);
    });
}

void frmCredentials::cmdForget_Click() {
    const std::optional<int32_t> id = selectedId();
    if (!id) return;
    Trapped(rt_, "cmdForget_Click()", [&] {
        std::shared_ptr<DataSource> ds = rt_.app().GetDataSource(*id);
        if (!ds) return;
        personalCredentialStore()->forget(rt_.app().CredentialKeyOf(*id, ds->ConnectionString()));
        // Reloading with the same id keeps the row selected and brings its state and the buttons
        // up to date.
        LoadSources(*id);
    });
}

}  // namespace qel::host
