/*
 * Runs a connection try to its end while the window stays responsive, then words and shows what it
 * found. The try comes from the runtime's tester; the loop here alternates short waits with the
 * desktop's events, and the result passes through the text function into a message box.
 */
#include "common/data_source_tester.h"

#include "common/runtime.h"
#include "toolkit/error.h"

namespace qel {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(20);  // between two runs of the events
constexpr const char* kTitle = "Quelora";

// Puts the normal pointer back on every way out, an error's included.
class BusyPointer {
  public:
    explicit BusyPointer(Desktop& desktop) : desktop_(desktop) {
        desktop_.setMousePointer(MousePointer::Hourglass);
    }
    ~BusyPointer() { desktop_.setMousePointer(MousePointer::Default); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

  private:
    Desktop& desktop_;
};

}  // namespace

std::unique_ptr<TrialOutcome> TryDataSource(Runtime& rt, const std::string& name,
                                            const std::string& connectionString,
                                            const std::function<bool()>& stillWanted) {
    DataSourceTester* tester = rt.dataSourceTester();
    // Checked before the pointer changes, so this error leaves the desktop untouched.
    if (!tester) throw Error::standard(err::kObjectNotSet);
    Desktop& desktop = rt.desktop();
    BusyPointer busy(desktop);
    std::unique_ptr<DataSourceTester::Trial> trial = tester->start(name, connectionString);
    while (!trial->wait(kWaitSlice)) {
        desktop.doEvents();
        // Events may have closed the asking window, so this is asked right after them. Returning
        // destroys the trial first, then restores the pointer.
        if (stillWanted && !stillWanted()) return nullptr;
    }
    // Copied, because the outcome is a reference obtained from the trial, which ends with this
    // function.
    return std::make_unique<TrialOutcome>(trial->outcome());
}

std::string TrialText(const std::string& name, const TrialOutcome& outcome) {
    if (!outcome.connected) return outcome.reason;
    std::string text = "Connected to " + (name.empty() ? std::string("the data source") : name);
    if (!outcome.serverVersion.empty()) text += " (server version " + outcome.serverVersion + ")";
    return text;
}

void ShowTrialOutcome(Runtime& rt, const std::string& name, const TrialOutcome& outcome) {
    rt.desktop().msgBox(TrialText(name, outcome),
                        (outcome.connected ? mb::kInformation : mb::kExclamation) | mb::kOKOnly,
                        kTitle);
}

}  // namespace qel
