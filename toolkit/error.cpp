/*
 * Supplies the fixed wording for runtime error numbers. Error::standard() looks up the text and
 * builds the error by value, leaving the caller to throw it, so code that raises a common error
 * needs only its number.
 */
#include "toolkit/error.h"

namespace qel {

// A number with no case of its own, such as 1000, falls to the default text, so the lookup gives a
// usable description for any input.
std::string Error::standardDescription(int32_t number) {
    switch (number) {
        case err::kInvalidCall:
            return "Invalid procedure call or argument";
        case err::kOverflow:
            return "Overflow";
        case err::kOutOfMemory:
            return "Out of memory";
        case err::kSubscript:
            return "Subscript out of range";
        case err::kTypeMismatch:
            return "Type mismatch";
        case err::kInternal:
            return "Internal error";
        case err::kFileNotFound:
            return "File not found";
        case err::kFileAccess:
            return "Path/File access error";
        case err::kPathNotFound:
            return "Path not found";
        case err::kInvalidUseOfNull:
            return "Invalid use of Null";
        case err::kObjectNotSet:
            return "Object variable or With block variable not set";
        case err::kInvalidProperty:
            return "Invalid property value";
        case err::kCannotCreate:
            return "ActiveX component can't create object";
        case err::kKeyExists:
            return "This key is already associated with an element of this collection";
        case err::kCancel:
            return "Cancel was selected.";
        case err::kElementNotFound:
            return "Element not found";
        case err::kKeyNotUnique:
            return "Key is not unique in collection";
        default:
            return "Application-defined or object-defined error";
    }
}

// The number is kept as given even when its text is the general one: 13 gives "Type mismatch",
// while 1000 stays 1000 with the default wording.
Error Error::standard(int32_t number, std::string source) {
    return Error(number, standardDescription(number), std::move(source));
}

}  // namespace qel
