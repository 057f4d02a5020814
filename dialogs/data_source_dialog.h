#pragma once
// frmDS: the modal dialog in which a data source of the catalogue is added or edited.
#include "common/runtime.h"
#include "toolkit/form.h"

namespace qel {

class frmDS : public Form {
  public:
    explicit frmDS(Runtime& rt);

  private:
    Runtime& rt_;
};

}  // namespace qel
