#pragma once
// Component-wide state shared by every panel and dialog of one host: the working user, the
// report library's application object, the current error record, the desktop, the settings
// store, the regional settings, the registry of stored-document classes and the data source
// tester the host gives.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/error_record.h"
#include "toolkit/desktop.h"
#include "toolkit/regional.h"

namespace qel {

class Application;
class SettingsStore;
class Launcher;
class StoredDocument;
class DataSourceTester;

class Runtime {
  public:
    using ApplicationFactory = std::function<std::shared_ptr<Application>()>;
    using StoredDocumentFactory = std::function<std::shared_ptr<StoredDocument>()>;

    // `catalogue` is the address the application object opens on first use
    // ("sqlite:PATH", "sqlite::memory:").
    Runtime(Desktop& desktop, SettingsStore& settings, std::string catalogue = "sqlite::memory:");
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Desktop& desktop() const { return desktop_; }
    SettingsStore& settings() const { return settings_; }
    RegionalSettings& regional() { return regional_; }
    const RegionalSettings& regional() const { return regional_; }
    ErrorRecord& Err() { return err_; }

    int32_t IdAuthor() const { return idAuthor_; }
    void setIdAuthor(int32_t v) { idAuthor_ = v; }

    // The library's application object, created on first use and then shared.
    Application& app();
    std::shared_ptr<Application> appPtr();
    // Replaces how the application object is made (a host with its own catalogue, a test
    // with a decorated store). Takes effect at the next first use.
    void setApplicationFactory(ApplicationFactory f);
    void setApplication(std::shared_ptr<Application> a);

    // Stored-document classes by their registered class names.
    void registerClass(const std::string& className, StoredDocumentFactory f);
    // Creates an object of a registered class; Error 429 for a class that is not registered.
    std::shared_ptr<StoredDocument> CreateObject(const std::string& className);

    // The launcher that opens files for the person (the library and the stored documents use
    // it). Defaults to the system's; tests install a recording one.
    Launcher& launcher();
    std::shared_ptr<Launcher> launcherPtr();
    void setLauncher(std::shared_ptr<Launcher> l);

    // What tries a data source's connection for the person; none unless the host gives one
    // (the component then offers no test).
    DataSourceTester* dataSourceTester() const { return tester_.get(); }
    void setDataSourceTester(std::shared_ptr<DataSourceTester> t);

  private:
    Desktop& desktop_;
    SettingsStore& settings_;
    std::string catalogue_;
    RegionalSettings regional_;
    ErrorRecord err_;
    int32_t idAuthor_ = 0;
    ApplicationFactory factory_;
    std::shared_ptr<Application> app_;
    std::shared_ptr<Launcher> launcher_;
    std::shared_ptr<DataSourceTester> tester_;
    std::unordered_map<std::string, StoredDocumentFactory> classes_;
};

}  // namespace qel
