#pragma once
// The one door to the person: message boxes, input boxes, the file dialog, modal shows, pending
// events and the mouse pointer. The Qt front end implements it with real dialogs; tests use
// ScriptedDesktop, which answers from scripts and records every call.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {

class Form;

// Raised by test doubles of the desktop (ScriptedDesktop) when a test's script does not fit
// what the component asked: an unscripted question, input box, file dialog or modal show, or a
// modal script that returned while its form was still shown. Error traps never swallow it.
class ScriptFailure : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Message box style flags and results, as the runtime numbers them.
namespace mb {
inline constexpr int kOKOnly = 0;
inline constexpr int kOKCancel = 1;
inline constexpr int kAbortRetryIgnore = 2;
inline constexpr int kYesNoCancel = 3;
inline constexpr int kYesNo = 4;
inline constexpr int kRetryCancel = 5;
inline constexpr int kCritical = 16;
inline constexpr int kQuestion = 32;
inline constexpr int kExclamation = 48;
inline constexpr int kInformation = 64;
inline constexpr int kDefaultButton1 = 0;
inline constexpr int kDefaultButton2 = 256;
inline constexpr int kDefaultButton3 = 512;
inline constexpr int kButtonsMask = 0x7;
inline constexpr int kIconMask = 0x70;
inline constexpr int kDefaultMask = 0x300;

inline constexpr int kOK = 1;
inline constexpr int kCancel = 2;
inline constexpr int kAbort = 3;
inline constexpr int kRetry = 4;
inline constexpr int kIgnore = 5;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
}  // namespace mb

// File dialog flags.
namespace ofn {
inline constexpr int32_t kOverwritePrompt = 0x2;
inline constexpr int32_t kPathMustExist = 0x800;
inline constexpr int32_t kFileMustExist = 0x1000;
inline constexpr int32_t kExplorer = 0x80000;
}  // namespace ofn

enum class MousePointer { Default = 0, Hourglass = 11 };

struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    int32_t flags = 0;
    std::string title;
    // "Description|pattern|Description|pattern..."
    std::string filter;
    std::string defaultExt;
    std::string fileName;
    std::string initDir;
};

// The part of a screen windows may use (without task bars), in twips.
struct ScreenArea {
    int left = 0, top = 0, width = 0, height = 0;
};

class Desktop {
  public:
    virtual ~Desktop() = default;
    // Shows a modal message box; returns the button pressed (mb::kOK, mb::kYes, ...).
    virtual int msgBox(const std::string& prompt, int style, const std::string& title) = 0;
    // Shows an input box; Cancel gives the empty text, as the runtime does.
    virtual std::string inputBox(const std::string& prompt, const std::string& title,
                                 const std::string& defaultText) = 0;
    // Shows the file dialog; nothing when the person cancels.
    virtual std::optional<std::string> fileDialog(const FileDialogRequest& request) = 0;
    // Shows the form modally; returns when the form is hidden or unloaded.
    virtual void showModal(Form& form) = 0;
    // Lets pending interface events run.
    virtual void doEvents() = 0;
    virtual void setMousePointer(MousePointer p) = 0;
    virtual MousePointer mousePointer() const = 0;
    // The screens' usable areas; none when the desktop does not know them.
    virtual std::vector<ScreenArea> screens() const { return {}; }
};

}  // namespace qel
