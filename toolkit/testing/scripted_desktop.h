#pragma once
// The desktop of the tests: it answers from scripts the test fills and records every call in
// order, so a test can assert each message (prompt, icon, buttons, default, title), each input
// box and file dialog, each modal show and every pointer change.
//
// A message box with a single OK button is answered OK without a script. A question, an input
// box, a file dialog or a modal show with no scripted answer raises qel::ScriptFailure with a
// text saying what was asked, and so does a modal script that returns while its form is still
// shown, or an answer the box does not offer. Error traps let ScriptFailure through, so it ends
// the test. Every failure is also kept in failures() and passed to the failure handler, for the
// rare code that catches everything.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/desktop.h"
#include "toolkit/form.h"

namespace qel::testing {

struct MsgBoxCall {
    std::string prompt;
    int style = 0;
    std::string title;
    int answer = 0;  // the button the script (or the OK rule) pressed
    int buttons() const { return style & mb::kButtonsMask; }
    int icon() const { return style & mb::kIconMask; }
    int defaultButton() const { return style & mb::kDefaultMask; }
};
struct InputBoxCall {
    std::string prompt;
    std::string title;
    std::string defaultText;
    std::string answer;
};
struct FileDialogCall {
    FileDialogRequest request;
    std::optional<std::string> answer;
};
struct ModalCall {
    std::string formName;
    std::string caption;  // at the moment of the show
};
struct PointerCall {
    MousePointer pointer;
};
struct DoEventsCall {};

using Call =
    std::variant<MsgBoxCall, InputBoxCall, FileDialogCall, ModalCall, PointerCall, DoEventsCall>;

// One line describing a call, for failure texts and logs.
std::string describe(const Call& call);
// A name for buttons, icons and answers ("Yes", "Critical", "YesNoCancel", ...).
std::string buttonName(int answer);

class ScriptedDesktop : public Desktop {
  public:
    using ModalScript = std::function<void(Form&)>;

    // --- scripts, each a queue taken in order ---
    // The next question (a box with more than the OK button) is answered with `button`
    // (mb::kYes, mb::kNo, mb::kCancel, ...).
    void answerMsgBox(int button);
    // The next input box gives `text` ("" is what Cancel gives).
    void answerInput(std::string text);
    // The next file dialog gives this path; nothing means the person cancels.
    void answerFile(std::optional<std::string> path);
    // The next modal show of the form named `formName` runs `script` while the form is shown.
    // The script must leave the form hidden or unloaded (for example by clicking Close).
    void onModal(std::string formName, ModalScript script);
    // Runs at every doEvents call (after recording it), for tests that need something to
    // happen while pending events run.
    void onDoEvents(std::function<void()> hook) { doEventsHook_ = std::move(hook); }
    // Called with the text of every script failure before it is raised.
    void setFailureHandler(std::function<void(const std::string&)> h) { failureHandler_ = h; }

    // Answers scripted but not asked for, described; empty when every script was used.
    std::vector<std::string> unusedScripts() const;
    // Raises ScriptFailure when a script was not used.
    void expectAllScriptsUsed() const;

    // The screens the desktop reports: by default one of 1920 x 1080 pixels.
    void setScreens(std::vector<ScreenArea> screens) { screens_ = std::move(screens); }

    // --- what was asked, in order ---
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<MsgBoxCall> messages() const;
    std::vector<InputBoxCall> inputs() const;
    std::vector<FileDialogCall> fileDialogs() const;
    // The names of the forms shown modally.
    std::vector<std::string> modalShows() const;
    // Every pointer set, in order (repeats included).
    std::vector<MousePointer> pointerHistory() const;
    int doEventsCount() const;
    // The last message box; raises ScriptFailure when there was none.
    const MsgBoxCall& lastMessage() const;
    // The message boxes whose prompt contains `text`.
    std::vector<MsgBoxCall> messagesContaining(const std::string& text) const;
    // The failures raised so far.
    const std::vector<std::string>& failures() const { return failures_; }
    // Every call, one line each, for a test's own failure text.
    std::string log() const;
    // Forgets the record (not the scripts nor the pointer).
    void clearCalls() { calls_.clear(); }

    // --- Desktop ---
    int msgBox(const std::string& prompt, int style, const std::string& title) override;
    std::string inputBox(const std::string& prompt, const std::string& title,
                         const std::string& defaultText) override;
    std::optional<std::string> fileDialog(const FileDialogRequest& request) override;
    void showModal(Form& form) override;
    void doEvents() override;
    void setMousePointer(MousePointer p) override;
    MousePointer mousePointer() const override { return pointer_; }
    std::vector<ScreenArea> screens() const override { return screens_; }

  private:
    [[noreturn]] void fail(const std::string& text);

    std::deque<int> msgAnswers_;
    std::deque<std::string> inputAnswers_;
    std::deque<std::optional<std::string>> fileAnswers_;
    std::map<std::string, std::deque<ModalScript>> modalScripts_;
    std::function<void()> doEventsHook_;
    std::function<void(const std::string&)> failureHandler_;
    std::vector<Call> calls_;
    std::vector<std::string> failures_;
    MousePointer pointer_ = MousePointer::Default;
    std::vector<ScreenArea> screens_{{0, 0, 1920 * 15, 1080 * 15}};
};

// The control named `name` inside `container`, of type T; raises ScriptFailure when there is
// none or it is of another kind. For tests that reach controls by name.
template <class T>
T& control(Container& container, const std::string& name) {
    Control* c = container.find(name);
    if (!c) throw ScriptFailure("No control named '" + name + "' in '" + container.name() + "'");
    T* t = dynamic_cast<T*>(c);
    if (!t)
        throw ScriptFailure("Control '" + name + "' in '" + container.name() + "' is a " +
                            c->kind() + ", not the kind asked for");
    return *t;
}

}  // namespace qel::testing
