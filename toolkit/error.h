#pragma once
// The error record every layer raises and catches: a number, a description, the raising
// component, and an optional help reference.
#include <cstdint>
#include <exception>
#include <string>

namespace qel {

// Error numbers of the runtime that the component and its library raise.
namespace err {
inline constexpr int32_t kInvalidCall = 5;        // "Invalid procedure call or argument"
inline constexpr int32_t kOverflow = 6;           // "Overflow"
inline constexpr int32_t kOutOfMemory = 7;        // "Out of memory"
inline constexpr int32_t kSubscript = 9;          // "Subscript out of range"
inline constexpr int32_t kTypeMismatch = 13;      // "Type mismatch"
inline constexpr int32_t kFileNotFound = 53;      // "File not found"
inline constexpr int32_t kFileAccess = 75;        // "Path/File access error"
inline constexpr int32_t kPathNotFound = 76;      // "Path not found"
inline constexpr int32_t kInvalidUseOfNull = 94;  // "Invalid use of Null"
inline constexpr int32_t kObjectNotSet = 91;  // "Object variable or With block variable not set"
inline constexpr int32_t kInvalidProperty = 380;  // "Invalid property value"
inline constexpr int32_t kCannotCreate = 429;     // "ActiveX component can't create object"
inline constexpr int32_t kKeyExists = 457;  // "This key is already associated with an element"
inline constexpr int32_t kCancel = 32755;   // the file dialog's cancel error
inline constexpr int32_t kElementNotFound = 35601;  // "Element not found"
inline constexpr int32_t kKeyNotUnique = 35602;     // "Key is not unique in collection"
inline constexpr int32_t kInternal = 51;            // "Internal error": a stray C++ exception
}  // namespace err

class Error : public std::exception {
  public:
    Error() = default;
    Error(int32_t number, std::string description, std::string source = "QELDocProp",
          std::string helpFile = "", int32_t helpContext = 0)
        : number_(number),
          description_(std::move(description)),
          source_(std::move(source)),
          helpFile_(std::move(helpFile)),
          helpContext_(helpContext) {}

    int32_t Number() const { return number_; }
    const std::string& Description() const { return description_; }
    const std::string& Source() const { return source_; }
    const std::string& HelpFile() const { return helpFile_; }
    int32_t HelpContext() const { return helpContext_; }

    const char* what() const noexcept override { return description_.c_str(); }

    // The runtime's standard description for one of the numbers above.
    static std::string standardDescription(int32_t number);
    // An error with the runtime's standard description.
    static Error standard(int32_t number, std::string source = "QELDocProp");

  private:
    int32_t number_ = 0;
    std::string description_;
    std::string source_;
    std::string helpFile_;
    int32_t helpContext_ = 0;
};

}  // namespace qel
