#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Lines of tab-separated fields that hold any byte: a backslash, tab, line feed or carriage return
// inside a field is written as a backslash escape (\\, \t, \n, \r).
void appendTabField(std::string& out, std::string_view field);
std::string escapedTabField(std::string_view field);

// The fields of one line without its line end; nullopt when an escape is unknown or cut off.
std::optional<std::vector<std::string>> splitTabFields(std::string_view line);

}  // namespace qel
