#pragma once
// The pictures of buttons and image lists, drawn by us so that they look the same everywhere:
// "folder", "folder-open", "book", "book-open", "checked", "unchecked", "new", "delete", "open",
// "browse". An unknown name gives an empty icon.
#include <QIcon>
#include <string>

namespace qel::qt {

QIcon icon(const std::string& name);

}  // namespace qel::qt
