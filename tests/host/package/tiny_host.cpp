// A host without a screen: one panel over an in-memory catalogue, driven through its public
// interface. Prints "ok" when the panel shows and saves a report.
#include <cstdio>

#include "common/runtime.h"
#include "docprop/docprop.h"
#include "library/application.h"
#include "toolkit/process_heap.h"
#include "toolkit/settings.h"

namespace {

// Answers every message box with its first button and refuses everything else.
class QuietDesktop : public qel::Desktop {
  public:
    int msgBox(const std::string& prompt, int, const std::string&) override {
        std::fprintf(stderr, "message: %s\n", prompt.c_str());
        return qel::mb::kOK;
    }
    std::string inputBox(const std::string&, const std::string&, const std::string&) override {
        return "";
    }
    std::optional<std::string> fileDialog(const qel::FileDialogRequest&) override {
        return std::nullopt;
    }
    void showModal(qel::Form& form) override { form.hide(); }
    void doEvents() override {}
    void setMousePointer(qel::MousePointer p) override { pointer_ = p; }
    qel::MousePointer mousePointer() const override { return pointer_; }

  private:
    qel::MousePointer pointer_ = qel::MousePointer::Default;
};

}  // namespace

int main() {
    // As the program does: the lists' heap blocks are kept between reads.
    qel::configureProcessHeap();
    QuietDesktop desktop;
    qel::MemorySettingsStore settings;
    qel::Runtime rt(desktop, settings, "sqlite::memory:");
    qel::Application& app = rt.app();
    int32_t folder = app.CreateCategory(qel::kRootCategory, "Sales");
    int32_t report = app.CreateReport(folder, "Revenue", 0);

    qel::DocProp panel(rt);
    panel.LoadMe(report, "Revenue", "");
    if (panel.txtRepName.text() != "Revenue") {
        std::fprintf(stderr, "the panel shows '%s'\n", panel.txtRepName.text().c_str());
        return 1;
    }
    panel.txtRepDescription.type("Shown by a tiny host");
    panel.setWasSave(false);
    panel.Save();
    if (!panel.WasSave() || app.GetReport(report, true)->Description() != "Shown by a tiny host") {
        std::fprintf(stderr, "the panel did not save\n");
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
