#pragma once
// frmReports: the modal picker in which a document's related or where-used links are chosen.
#include "common/runtime.h"
#include "toolkit/form.h"

namespace qel {

class frmReports : public Form {
  public:
    explicit frmReports(Runtime& rt);

  private:
    Runtime& rt_;
};

}  // namespace qel
