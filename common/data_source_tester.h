#pragma once
// Trying whether a data source can be reached, for the person who is setting one up. The work is
// the engine's (connecting and a harmless query) and runs off the window's thread; the component
// only starts a try, keeps the window's events running while it waits, and tells the outcome.
// A host that has the engine gives the runtime a tester; a bare embedding has none, and then
// the component offers no test.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qel {

class Runtime;

// What one try found.
struct TrialOutcome {
    bool connected = false;
    std::string serverVersion;   // when connected: the database's product and version
    std::string reason;          // when not: why, without any secret of the connection string
    bool needsPassword = false;  // when not: the database asks for a password none was given
};

class DataSourceTester {
  public:
    // A try under way. Dropping it stops a try that has not finished.
    class Trial {
      public:
        virtual ~Trial() = default;
        // Waits at most `wait` for the outcome; true once it is known.
        virtual bool wait(std::chrono::milliseconds wait) = 0;
        // The outcome, once wait() gave true.
        virtual const TrialOutcome& outcome() const = 0;
    };

    virtual ~DataSourceTester() = default;
    // Starts connecting to the data source the connection string names; `name` names it in the
    // reasons. Nothing that changes data is run.
    virtual std::unique_ptr<Trial> start(const std::string& name,
                                         const std::string& connectionString) = 0;
};

// Tries the connection with the busy pointer, letting the window's events run while it waits,
// and gives the outcome. `stillWanted` is asked between two waits: when it gives false (the
// window that asked went away) the try is dropped and nothing comes back. Needs the runtime's
// tester (Error 91 without one).
std::unique_ptr<TrialOutcome> TryDataSource(Runtime& rt, const std::string& name,
                                            const std::string& connectionString,
                                            const std::function<bool()>& stillWanted = {});

// "Connected to Sales (server version SQLite 3.40.1)", or the reason the try failed.
std::string TrialText(const std::string& name, const TrialOutcome& outcome);

// Shows the outcome to the person: an information box when connected, else an exclamation.
void ShowTrialOutcome(Runtime& rt, const std::string& name, const TrialOutcome& outcome);

}  // namespace qel
