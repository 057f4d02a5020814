#pragma once
// Stored-document classes, created by their registered names. "lumDMFileServer.EXDoc" opens a
// document kept on a file server; "lumDMExchange.EXDoc" needs an Exchange document store, which
// this platform does not have, so creating it raises error 429.
#include <cstdint>
#include <memory>
#include <string>

#include "library/launcher.h"

namespace qel {

inline constexpr const char* kExchangeDocumentClass = "lumDMExchange.EXDoc";
inline constexpr const char* kFileServerDocumentClass = "lumDMFileServer.EXDoc";

// The connection argument the callers pass: always empty here, kept for the signature.
struct DatabaseConnection;
using ConnectionRef = std::shared_ptr<DatabaseConnection>;

class StoredDocument {
  public:
    virtual ~StoredDocument() = default;
    virtual void OpenStoredDocument(int32_t idStore, const ConnectionRef& connection,
                                    const std::string& location, const std::string& storeInfo,
                                    const std::string& name) = 0;
};

// A document on a file server: `location` is the file's path, opened through the launcher. An
// empty location raises "nothing to open", a missing file error 53.
class FileServerDocument : public StoredDocument {
  public:
    explicit FileServerDocument(std::shared_ptr<Launcher> launcher);
    void OpenStoredDocument(int32_t idStore, const ConnectionRef& connection,
                            const std::string& location, const std::string& storeInfo,
                            const std::string& name) override;

  private:
    std::shared_ptr<Launcher> launcher_;
};

// Creates a stored-document object by class name; an unknown or unavailable class raises 429.
std::shared_ptr<StoredDocument> createStoredDocument(const std::string& className,
                                                     std::shared_ptr<Launcher> launcher);

}  // namespace qel
