#pragma once
// The fields of every record set the stores return, by name and type, in their order. Callers
// read them by these names, so both stores take them from here.
#include <utility>
#include <vector>

#include "library/recordset.h"

namespace qel::layouts {

using Layout = std::vector<std::pair<const char*, RecordSet::FieldType>>;
using T = RecordSet::FieldType;

inline const Layout kUsers{{"IdUser", T::Long}, {"UserFName", T::String}, {"UserLName", T::String}};
inline const Layout kCategories{{"IdCateg", T::Long}, {"Name", T::String}, {"IdParent", T::Long}};
inline const Layout kDocuments{{"IdReport", T::Long},   {"Name", T::String},
                               {"IdCateg", T::Long},    {"DocumentType", T::Long},
                               {"Modified", T::Date},   {"UserFName", T::String},
                               {"UserLName", T::String}};
// A document's related or where-used documents.
inline const Layout kLinkedDocuments{{"IdReport", T::Long},
                                     {"Name", T::String},
                                     {"Modified", T::Date},
                                     {"UserFName", T::String},
                                     {"UserLName", T::String}};
// Every document the picker offers, with the link it has to the document, if any.
inline const Layout kLinkCandidates{{"IdReport", T::Long},    {"Name", T::String},
                                    {"IdCateg", T::Long},     {"UserFName", T::String},
                                    {"UserLName", T::String}, {"IdDocRelated", T::Long}};

}  // namespace qel::layouts
