/*
 * Turns a stored-document class name into an object that opens a document, or into an error. For
 * the file-server class the path is checked and then handed to the launcher, which does the
 * opening.
 */
#include "library/stored_document.h"

#include <filesystem>

#include "library/library_error.h"

namespace qel {

// A null launcher selects defaultLauncher(), so callers without one of their own can pass null.
FileServerDocument::FileServerDocument(std::shared_ptr<Launcher> launcher)
    : launcher_(launcher ? std::move(launcher) : defaultLauncher()) {}

void FileServerDocument::OpenStoredDocument(int32_t, const ConnectionRef&,
                                            const std::string& location, const std::string&,
                                            const std::string& name) {
    if (location.empty())
        throw libraryError(liberr::kNothingToOpen,
                           "The stored document '" + name + "' names no file to open.");
    std::error_code ec;
    // The error_code overload does not throw when the path cannot be examined; it returns false,
    // which is reported as not found too.
    if (!std::filesystem::exists(location, ec))
        throw libraryError(err::kFileNotFound, "File not found: " + location);
    launcher_->open(location);
}

std::shared_ptr<StoredDocument> createStoredDocument(const std::string& className,
                                                     std::shared_ptr<Launcher> launcher) {
    if (className == kFileServerDocumentClass)
        return std::make_shared<FileServerDocument>(std::move(launcher));
    // Both failures carry the same error number; the text after the class name tells them apart.
    std::string why = className == kExchangeDocumentClass
                          ? " needs an Exchange document store, which this platform does not have."
                          : " is not a known stored-document class.";
    throw libraryError(err::kCannotCreate,
                       "ActiveX component can't create object: " + className + why);
}

}  // namespace qel
