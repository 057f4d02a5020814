// The Related Items and Where Used lists.
#include "common/modMain.h"
#include "docprop/docprop.h"

namespace qel {

// The lists' behaviour arrives with the link lists work; until then they stay empty.
void DocProp::LoadRelated(int32_t /*IdReport*/) {}
void DocProp::LoadWhereUsed(int32_t /*IdReport*/) {}
void DocProp::cmdAddRelated_Click() {}
void DocProp::cmdDelRelated_Click() {}
void DocProp::cmdAdd_Click() {}
void DocProp::cmdDelete_Click() {}

}  // namespace qel
