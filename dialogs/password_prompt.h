#pragma once
// frmPassword: asks the person for a data source's password when a connection needs one that
// their store does not hold (a report run, a test of the data source). It names the data source,
// its server and user; the answer is kept in the person's own store only when "Remember on this
// computer" is ticked (ticked when their store keeps passwords, not offered when it cannot), and
// otherwise until the program ends. The password is never written into the catalogue.
#include <optional>
#include <string>

#include "common/runtime.h"
#include "library/credential_store.h"
#include "toolkit/control.h"
#include "toolkit/form.h"

namespace qel {

class Application;

struct PasswordRequest {
    std::string dataSource;  // its name
    std::string connection;  // the string the connection is made with, without a password
    // Where a remembered answer is kept; none when the data source is not in the catalogue yet
    // (the answer then serves this connection only).
    std::optional<CredentialKey> key;
};

class frmPassword : public Form {
  public:
    frmPassword(Runtime& rt, const PasswordRequest& request);

    Label lblPrompt;
    Label lblPassword;
    TextBox txtPassword;
    CheckBox chkRemember;
    Label lblStore;
    CommandButton cmdOK, cmdCancel;

    // The password typed, once OK was pressed.
    const std::optional<std::string>& answer() const { return answer_; }

  private:
    std::optional<std::string> answer_;
};

// The request for a data source of the catalogue (`idReport` for a report's own copy of one).
PasswordRequest DataSourcePasswordRequest(Application& app, int32_t idDataSource,
                                          const std::string& name, const std::string& connection,
                                          int32_t idReport = 0);
// The request for the data source a stored report runs on; nothing when it has none.
std::optional<PasswordRequest> ReportPasswordRequest(Application& app, int32_t idReport);

// The prompt's text: "The data source 'Sales' (server wh.example, user ann) asks for a password."
std::string PasswordPromptText(const PasswordRequest& request);

// Asks for the password (frmPassword, modal). On OK keeps the answer as the box says (a store
// that refuses it is said once, and the answer is kept until the program ends instead) and gives
// the connection string with the password put in, for this connection; nothing when cancelled.
std::optional<std::string> AskDataSourcePassword(Runtime& rt, const PasswordRequest& request);

}  // namespace qel
