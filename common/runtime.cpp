/*
 * Creates the shared application and launcher on first request and keeps them, and makes stored
 * documents through factories looked up by class name. Opening the catalogue also fetches the
 * launcher, so a replacement launcher should be set before the application is first used.
 */
#include "common/runtime.h"

#include "common/data_source_tester.h"
#include "library/application.h"
#include "library/launcher.h"
#include "library/stored_document.h"

namespace qel {

Runtime::Runtime(Desktop& desktop, SettingsStore& settings, std::string catalogue)
    : desktop_(desktop), settings_(settings), catalogue_(std::move(catalogue)) {
    for (const char* cls : {kFileServerDocumentClass, kExchangeDocumentClass})
        registerClass(cls, [this, name = std::string(cls)] {
            // The launcher is fetched at each creation, so one set later still reaches new
            // documents.
            return createStoredDocument(name, launcherPtr());
        });
}

Runtime::~Runtime() = default;

Application& Runtime::app() { return *appPtr(); }

std::shared_ptr<Application> Runtime::appPtr() {
    // A factory wins over the catalogue, but is not asked while an application is held; setting a
    // null application makes the next call create one.
    if (!app_) {
        if (factory_)
            app_ = factory_();
        else
            app_ = Application::open(catalogue_, launcherPtr());
    }
    return app_;
}

void Runtime::setApplicationFactory(ApplicationFactory f) { factory_ = std::move(f); }
void Runtime::setApplication(std::shared_ptr<Application> a) { app_ = std::move(a); }

void Runtime::registerClass(const std::string& className, StoredDocumentFactory f) {
    // Registering a name again replaces its earlier factory, the built-in ones included.
    classes_[className] = std::move(f);
}

std::shared_ptr<StoredDocument> Runtime::CreateObject(const std::string& className) {
    auto it = classes_.find(className);
    if (it == classes_.end())
        throw Error(err::kCannotCreate, "ActiveX component can't create object: the class '" +
                                            className + "' is not registered");
    return it->second();
}

std::shared_ptr<Launcher> Runtime::launcherPtr() {
    if (!launcher_) launcher_ = defaultLauncher();
    return launcher_;
}

Launcher& Runtime::launcher() { return *launcherPtr(); }
void Runtime::setLauncher(std::shared_ptr<Launcher> l) { launcher_ = std::move(l); }
void Runtime::setDataSourceTester(std::shared_ptr<DataSourceTester> t) { tester_ = std::move(t); }

}  // namespace qel
