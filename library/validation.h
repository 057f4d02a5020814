#pragma once
// The checks every text passes before the library stores it, whatever the store.
#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

bool isValidUtf8(std::string_view text);
// Valid UTF-8 and at most `limit` bytes; `what` names the field in the error.
void checkText(std::string_view what, std::string_view text, size_t limit);
// Text from a database or a driver, fit to store: invalid UTF-8 and NULs become U+FFFD, and a
// text over `limit` bytes is cut at a character boundary.
std::string storableText(std::string_view text, size_t limit);
// checkText with the short limit, and no "#$#" (names travel in packed rows).
void checkName(std::string_view what, std::string_view text);
// checkName, and not empty.
void checkRequiredName(std::string_view what, std::string_view text);

}  // namespace qel
