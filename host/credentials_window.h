#pragma once
// frmCredentials (Tools > Credentials...): where this person's data-source passwords are kept on
// this computer, the catalogue's data sources with whether a password is kept for each (names
// only, never a password), and Set... and Forget for the chosen one.
#include <cstdint>
#include <optional>

#include "common/runtime.h"
#include "toolkit/control.h"
#include "toolkit/form.h"
#include "toolkit/list_view.h"

namespace qel::host {

class frmCredentials : public Form {
  public:
    explicit frmCredentials(Runtime& rt);

    Label lblStore;
    ListView lstSources;
    CommandButton cmdSet, cmdForget, cmdClose;

  private:
    void Form_Load();
    void LoadSources(int32_t select);
    void UpdateButtons();
    void cmdSet_Click();
    void cmdForget_Click();
    std::optional<int32_t> selectedId() const;

    Runtime& rt_;
};

// What the list says of a data source's password: "Kept on this computer", "Not kept", or why
// the store cannot say.
inline constexpr const char* kPasswordKept = "Kept on this computer";
inline constexpr const char* kPasswordNotKept = "Not kept";

}  // namespace qel::host
