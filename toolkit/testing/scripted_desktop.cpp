/*
 * Stands in for the person at the screen: each dialog call takes its answer from the front of a
 * queue and is appended to calls_. The inspection methods and the log are all derived from that
 * one list. A call is recorded before any failure about it is raised, so the failure text lists it
 * too. Failures of the desktop go through fail, which stores the text, tells the handler and then
 * throws.
 */
#include "toolkit/testing/scripted_desktop.h"

#include <cstdio>
#include <sstream>

namespace qel::testing {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Expects the button bits alone, already masked out of the style. A set without a name is shown by
// its number, so a failure text can still be built for it.
std::string buttonsName(int buttons) {
    switch (buttons) {
        case mb::kOKOnly:
            return "OKOnly";
        case mb::kOKCancel:
            return "OKCancel";
        case mb::kAbortRetryIgnore:
            return "AbortRetryIgnore";
        case mb::kYesNoCancel:
            return "YesNoCancel";
        case mb::kYesNo:
            return "YesNo";
        case mb::kRetryCancel:
            return "RetryCancel";
        default:
            return "buttons " + std::to_string(buttons);
    }
}

std::string iconName(int icon) {
    switch (icon) {
        case 0:
            return "no icon";
        case mb::kCritical:
            return "Critical";
        case mb::kQuestion:
            return "Question";
        case mb::kExclamation:
            return "Exclamation";
        case mb::kInformation:
            return "Information";
        default:
            return "icon " + std::to_string(icon);
    }
}

// The answers a box with these buttons can give.
std::vector<int> offered(int buttons) {
    switch (buttons) {
        case mb::kOKOnly:
            return {mb::kOK};
        case mb::kOKCancel:
            return {mb::kOK, mb::kCancel};
        case mb::kAbortRetryIgnore:
            return {mb::kAbort, mb::kRetry, mb::kIgnore};
        case mb::kYesNoCancel:
            return {mb::kYes, mb::kNo, mb::kCancel};
        case mb::kYesNo:
            return {mb::kYes, mb::kNo};
        case mb::kRetryCancel:
            return {mb::kRetry, mb::kCancel};
        default:
            // With nothing on offer, msgBox rejects whatever answer was scripted for an unknown
            // button set.
            return {};
    }
}

// Shared by the log line and the "Unscripted file dialog" failure, so both word a request alike.
// Flags are printed in hexadecimal, 4096 as 0x1000, and the stream is set back to decimal after
// them.
std::string describeRequest(const FileDialogRequest& r) {
    std::ostringstream o;
    o << (r.kind == FileDialogRequest::Kind::Open ? "open" : "save") << " dialog, flags 0x"
      << std::hex << r.flags << std::dec << ", title " << quoted(r.title) << ", filter "
      << quoted(r.filter) << ", default extension " << quoted(r.defaultExt) << ", file name "
      << quoted(r.fileName) << ", folder " << quoted(r.initDir);
    return o.str();
}

// Copies out the calls of one type, keeping their order. The result is a snapshot that later calls
// do not change.
template <class T>
std::vector<T> callsOf(const std::vector<Call>& calls) {
    std::vector<T> out;
    for (const Call& c : calls)
        if (const T* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
}

}  // namespace

std::string buttonName(int answer) {
    switch (answer) {
        case mb::kOK:
            return "OK";
        case mb::kCancel:
            return "Cancel";
        case mb::kAbort:
            return "Abort";
        case mb::kRetry:
            return "Retry";
        case mb::kIgnore:
            return "Ignore";
        case mb::kYes:
            return "Yes";
        case mb::kNo:
            return "No";
        default:
            return "button " + std::to_string(answer);
    }
}

std::string describe(const Call& call) {
    // One overload per alternative of Call; std::visit does not compile if an alternative is added
    // without a matching one.
    struct V {
        std::string operator()(const MsgBoxCall& m) const {
            // The default button is held in steps of 256, so 0 reads as button 1, 256 as button 2
            // and 512 as button 3.
            return "message box " + quoted(m.prompt) + ", title " + quoted(m.title) + ", " +
                   buttonsName(m.buttons()) + ", " + iconName(m.icon()) + ", default button " +
                   std::to_string(m.defaultButton() / 256 + 1) + " -> " + buttonName(m.answer);
        }
        std::string operator()(const InputBoxCall& i) const {
            return "input box " + quoted(i.prompt) + ", title " + quoted(i.title) + ", default " +
                   quoted(i.defaultText) + " -> " + quoted(i.answer);
        }
        std::string operator()(const FileDialogCall& f) const {
            // An empty optional is a cancelled dialog and is worded apart from a path, which is
            // always quoted.
            return describeRequest(f.request) + " -> " +
                   (f.answer ? quoted(*f.answer) : std::string("cancelled"));
        }
        std::string operator()(const ModalCall& m) const {
            return "modal show of " + m.formName + " (caption " + quoted(m.caption) + ")";
        }
        std::string operator()(const PointerCall& p) const {
            return "mouse pointer " + std::to_string(static_cast<int>(p.pointer));
        }
        std::string operator()(const DoEventsCall&) const { return "doEvents"; }
    };
    return std::visit(V{}, call);
}

void ScriptedDesktop::answerMsgBox(int button) { msgAnswers_.push_back(button); }
void ScriptedDesktop::answerInput(std::string text) { inputAnswers_.push_back(std::move(text)); }
void ScriptedDesktop::answerFile(std::optional<std::string> path) {
    fileAnswers_.push_back(std::move(path));
}
void ScriptedDesktop::onModal(std::string formName, ModalScript script) {
    // The first script for a name creates its queue; further ones line up behind it, one for each
    // show of that form.
    modalScripts_[std::move(formName)].push_back(std::move(script));
}

// Walks the queues themselves: an answer leaves its queue when it is taken, so what remains was
// never asked for. Modal scripts are listed once per pending script, under the form's name.
std::vector<std::string> ScriptedDesktop::unusedScripts() const {
    std::vector<std::string> out;
    for (int a : msgAnswers_) out.push_back("message box answer " + buttonName(a));
    for (const auto& a : inputAnswers_) out.push_back("input box answer " + quoted(a));
    for (const auto& a : fileAnswers_)
        out.push_back("file dialog answer " + (a ? quoted(*a) : std::string("cancel")));
    for (const auto& [name, q] : modalScripts_)
        for (size_t i = 0; i < q.size(); ++i) out.push_back("modal script for " + name);
    return out;
}

void ScriptedDesktop::expectAllScriptsUsed() const {
    auto unused = unusedScripts();
    if (unused.empty()) return;
    std::string text = "Scripted but never asked for:";
    for (const auto& u : unused) text += "\n  " + u;
    // fail is not const because it adds to failures_, hence the cast.
    const_cast<ScriptedDesktop*>(this)->fail(text);
}

std::vector<MsgBoxCall> ScriptedDesktop::messages() const { return callsOf<MsgBoxCall>(calls_); }
std::vector<InputBoxCall> ScriptedDesktop::inputs() const { return callsOf<InputBoxCall>(calls_); }
std::vector<FileDialogCall> ScriptedDesktop::fileDialogs() const {
    return callsOf<FileDialogCall>(calls_);
}

std::vector<std::string> ScriptedDesktop::modalShows() const {
    std::vector<std::string> out;
    for (const auto& m : callsOf<ModalCall>(calls_)) out.push_back(m.formName);
    return out;
}

std::vector<MousePointer> ScriptedDesktop::pointerHistory() const {
    std::vector<MousePointer> out;
    for (const auto& p : callsOf<PointerCall>(calls_)) out.push_back(p.pointer);
    return out;
}

int ScriptedDesktop::doEventsCount() const {
    return static_cast<int>(callsOf<DoEventsCall>(calls_).size());
}

// Searches from the newest call backwards. The reference points into calls_, so it holds only
// until the next recorded call or clearCalls; copy the result to keep it longer.
const MsgBoxCall& ScriptedDesktop::lastMessage() const {
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (const auto* m = std::get_if<MsgBoxCall>(&*it)) return *m;
    const_cast<ScriptedDesktop*>(this)->fail("No message box was shown");
}

std::vector<MsgBoxCall> ScriptedDesktop::messagesContaining(const std::string& text) const {
    std::vector<MsgBoxCall> out;
    for (const auto& m : messages())
        if (m.prompt.find(text) != std::string::npos) out.push_back(m);
    return out;
}

std::string ScriptedDesktop::log() const {
    std::string out;
    for (const Call& c : calls_) out += describe(c) + "\n";
    return out;
}

// Never returns, which lets callers go on without an else branch. The text is stored and handed to
// the handler before the throw, so it survives code that swallows the exception. A handler that
// throws itself replaces the ScriptFailure.
void ScriptedDesktop::fail(const std::string& text) {
    std::string full = text;
    if (!calls_.empty()) full += "\nCalls so far:\n" + log();
    failures_.push_back(full);
    if (failureHandler_) failureHandler_(full);
    throw ScriptFailure(full);
}

int ScriptedDesktop::msgBox(const std::string& prompt, int style, const std::string& title) {
    MsgBoxCall call{prompt, style, title, 0};
    int buttons = call.buttons();
    // A box with only OK leaves msgAnswers_ alone, so a notice shown before a question does not
    // use up the answer meant for the question.
    if (buttons == mb::kOKOnly) {
        call.answer = mb::kOK;
        calls_.emplace_back(call);
        return mb::kOK;
    }
    if (msgAnswers_.empty()) {
        // The recorded answer 0 marks a question that got no scripted answer.
        call.answer = 0;
        calls_.emplace_back(call);
        fail("Unscripted question: " + quoted(prompt) + ", title " + quoted(title) + ", " +
             buttonsName(buttons) + ", " + iconName(call.icon()));
    }
    int answer = msgAnswers_.front();
    // The answer is taken and recorded before it is checked. A scripted Cancel for a YesNo box
    // therefore fails, shows up in the log, and is not reported again by unusedScripts.
    msgAnswers_.pop_front();
    call.answer = answer;
    calls_.emplace_back(call);
    auto ok = offered(buttons);
    if (std::find(ok.begin(), ok.end(), answer) == ok.end())
        fail("Scripted answer " + buttonName(answer) + " is not offered by the question " +
             quoted(prompt) + " (" + buttonsName(buttons) + ")");
    return answer;
}

std::string ScriptedDesktop::inputBox(const std::string& prompt, const std::string& title,
                                      const std::string& defaultText) {
    InputBoxCall call{prompt, title, defaultText, ""};
    // Only an empty queue is a failure; a scripted "" is a valid answer and is returned as such.
    if (inputAnswers_.empty()) {
        calls_.emplace_back(call);
        fail("Unscripted input box: " + quoted(prompt) + ", title " + quoted(title) + ", default " +
             quoted(defaultText));
    }
    call.answer = inputAnswers_.front();
    inputAnswers_.pop_front();
    calls_.emplace_back(call);
    return call.answer;
}

std::optional<std::string> ScriptedDesktop::fileDialog(const FileDialogRequest& request) {
    FileDialogCall call{request, std::nullopt};
    // The queue holds optionals, so a scripted cancel is an entry without a path and is returned
    // like any other answer. Only the lack of an entry raises the failure.
    if (fileAnswers_.empty()) {
        calls_.emplace_back(call);
        fail("Unscripted file dialog: " + describeRequest(request));
    }
    call.answer = fileAnswers_.front();
    fileAnswers_.pop_front();
    calls_.emplace_back(call);
    return call.answer;
}

void ScriptedDesktop::showModal(Form& form) {
    // Recorded before the script runs, so the caption is the one at the time of the show, and
    // calls made by the script follow it in the log.
    calls_.emplace_back(ModalCall{form.name(), form.caption()});
    auto it = modalScripts_.find(form.name());
    if (it == modalScripts_.end() || it->second.empty())
        fail("Unscripted modal show of " + form.name() + " (caption " + quoted(form.caption()) +
             ")");
    // The script is moved out and its entry dropped before it runs. It may thus show forms or add
    // scripts itself, which changes modalScripts_, without touching the entry in use; the iterator
    // is not used after this block.
    ModalScript script = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) modalScripts_.erase(it);
    script(form);
    // The script stands for the whole modal session, so the form has to be unloaded or hidden by
    // the time it returns.
    if (form.loaded() && form.visible())
        fail("The modal script for " + form.name() +
             " returned while the form is still shown; the person must close it");
}

void ScriptedDesktop::doEvents() {
    calls_.emplace_back(DoEventsCall{});
    // The hook is optional, and as the call is already recorded, a hook that reads doEventsCount
    // finds the current call included.
    if (doEventsHook_) doEventsHook_();
}

void ScriptedDesktop::setMousePointer(MousePointer p) {
    pointer_ = p;
    // Recorded even when the pointer stays the same, so pointerHistory shows repeated sets.
    calls_.emplace_back(PointerCall{p});
}

}  // namespace qel::testing
