/*
 * Builds a password request for a data source, asks for the password in a modal box and returns a
 * connection string that includes it. The request carries the connection without its secrets, plus
 * a key when the answer can be kept. AskDataSourcePassword shows frmPassword, reads the answer and
 * the Remember tick, then saves the password in the personal store or holds it for this run.
 * Cancelling ends the path before anything is kept.
 */
#include "dialogs/password_prompt.h"

#include <memory>

#include "library/application.h"
#include "toolkit/error.h"

namespace qel {

namespace {

constexpr const char* kTitle = "Quelora";

// Whether the person's store keeps passwords beyond this run, and where, for the box's caption.
bool storeKeeps(std::string& where) {
    std::shared_ptr<CredentialStore> store = personalCredentialStore();
    where = store->describe();
    // A store of another type than PersonalCredentials counts as one that keeps passwords.
    if (auto* personal = dynamic_cast<PersonalCredentials*>(store.get())) return personal->keeps();
    return true;
}

}  // namespace

PasswordRequest DataSourcePasswordRequest(Application& app, int32_t idDataSource,
                                          const std::string& name, const std::string& connection,
                                          int32_t idReport) {
    PasswordRequest request;
    request.dataSource = name;
    // A password kept for another user name is not this connection's: it goes.
    request.connection = ConnectionString::SplitSecrets(connection).shared;
    // With neither a data source id nor a report id the key stays empty: the box then disables
    // Remember, and the answer is not kept even for this run.
    if (idDataSource > 0 || idReport != 0)
        request.key = app.CredentialKeyOf(idDataSource, request.connection, idReport);
    return request;
}

std::optional<PasswordRequest> ReportPasswordRequest(Application& app, int32_t idReport) {
    std::shared_ptr<Report> report = app.GetReport(idReport, true);
    const auto& data = report ? report->DataSettings() : nullptr;
    // A missing report, missing settings and missing data source all end here, so the dereference
    // below always has an object.
    if (!data || !data->DataSource()) return std::nullopt;
    const DataSource& ds = *data->DataSource();
    return DataSourcePasswordRequest(app, ds.IdDataSource(), ds.Name(), ds.ConnectionString(),
                                     idReport);
}

std::string PasswordPromptText(const PasswordRequest& request) {
    ConnectionString cs = ConnectionString::Parse(request.connection);
    std::string server;
    // The first key with a non-empty value wins, in this order. An empty Host with Database=stock
    // gives "server stock".
    for (const char* key : {"Server", "Servername", "Host", "Data Source", "Database"})
        if (auto v = cs.Get(key); v && !v->empty()) {
            server = *v;
            break;
        }
    const std::string user = CredentialUser(cs);
    std::string about;
    if (!server.empty()) about = "server " + server;
    // The comma appears only after a server; with a user alone the text reads "(user ann)", and
    // with neither the brackets are left out.
    if (!user.empty()) about += (about.empty() ? "" : ", ") + std::string("user ") + user;
    return "The data source '" + request.dataSource + "'" +
           (about.empty() ? std::string() : " (" + about + ")") + " asks for a password.";
}

frmPassword::frmPassword(Runtime& rt, const PasswordRequest& request)
    : Form("frmPassword", rt.desktop()),
      lblPrompt(this, "lblPrompt"),
      lblPassword(this, "lblPassword"),
      txtPassword(this, "txtPassword"),
      chkRemember(this, "chkRemember"),
      lblStore(this, "lblStore"),
      cmdOK(this, "cmdOK"),
      cmdCancel(this, "cmdCancel") {
    setCaption("Password for " + request.dataSource);
    move(0, 0, 6000, 2700);
    setEscapeCloses(true);
    lblPrompt.move(120, 120, 5700, 480);
    lblPrompt.setCaption(PasswordPromptText(request));
    lblPassword.move(120, 720, 1100, 300);
    lblPassword.setCaption("&Password:");
    txtPassword.move(1260, 690, 4560, 330);
    txtPassword.setPasswordChar('*');
    chkRemember.move(1260, 1140, 4560, 300);
    chkRemember.setCaption("&Remember on this computer");
    lblStore.move(1260, 1470, 4560, 480);
    std::string where;
    // storeKeeps must stay on the left of the &&: it fills `where`, which both captions below use,
    // even when the request has no key.
    const bool keeps = storeKeeps(where) && request.key.has_value();
    chkRemember.setValue(keeps ? 1 : 0);
    chkRemember.setEnabled(keeps);
    lblStore.setCaption(keeps ? "Kept in " + where + "."
                              : "Not kept: passwords are " + where + ".");
    cmdOK.move(3240, 2040, 1200, 375);
    cmdOK.setCaption("OK");
    cmdOK.setDefault(true);
    cmdCancel.move(4560, 2040, 1200, 375);
    cmdCancel.setCaption("Cancel");
    cmdCancel.setCancel(true);

    // An empty box still sets answer_, so OK with no text is an empty password, not a cancel.
    // Cancel unloads with answer_ unset.
    cmdOK.onClick = [this] {
        answer_ = txtPassword.text();
        unload();
    };
    cmdCancel.onClick = [this] { unload(); };
}

std::optional<std::string> AskDataSourcePassword(Runtime& rt, const PasswordRequest& request) {
    frmPassword prompt(rt, request);
    prompt.show(true);
    std::optional<std::string> password = prompt.answer();
    // A disabled box never counts as ticked, so a store that cannot keep passwords is not asked to
    // save one.
    const bool remember = prompt.chkRemember.value() == 1 && prompt.chkRemember.enabled();
    prompt.unload();
    if (!password) return std::nullopt;

    const SecretParts parts = PasswordParts(request.connection, *password);
    if (request.key) {
        // Becomes true only once save has returned. An unticked box and a save that throws Error
        // both leave it false, and the password is then held for this run instead.
        bool kept = false;
        if (remember) {
            try {
                personalCredentialStore()->save(*request.key, parts);
                kept = true;
            } catch (const Error& e) {
                rt.desktop().msgBox("Your password for '" + request.dataSource +
                                        "' could not be stored on this computer: " +
                                        e.Description() + " It is kept until the program ends.",
                                    mb::kExclamation | mb::kOKOnly, kTitle);
            }
        }
        if (!kept) keepCredentialForThisRun(*request.key, parts);
    }
    // The password goes into the returned string only; request.connection stays without it.
    return ConnectionString::MergeSecrets(request.connection, parts);
}

}  // namespace qel
