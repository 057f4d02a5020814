#pragma once
// Packed values: several texts joined by "#$#" in one string. The parts are not escaped, which is
// why the library refuses names that contain the separator.
#include <string>
#include <string_view>
#include <vector>

namespace qel {

inline constexpr std::string_view kPackSeparator = "#$#";

// Joins the parts with "#$#".
std::string Pack(const std::vector<std::string>& parts);
// Splits on every "#$#" (no limit, exact comparison); "" gives one empty part.
std::vector<std::string> Split(std::string_view text);
// True when the text contains the separator.
bool containsPackSeparator(std::string_view text);

}  // namespace qel
