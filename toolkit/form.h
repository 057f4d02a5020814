#pragma once
// Forms (dialog windows) and the user control that hosts the panel.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "toolkit/control.h"

namespace qel {

class Desktop;

// The window system's size query: five points (x, y) of 32-bit integers, 40 bytes in all:
// reserved, maximised size, maximised position, minimum tracking size, maximum tracking size.
struct MinMaxInfo {
    std::array<int32_t, 10> v{};
};
static_assert(sizeof(MinMaxInfo) == 40);
inline constexpr int32_t kWmGetMinMaxInfo = 36;

// The window-subclassing control: reports chosen window messages of its form's window.
class Subclass : public Control {
  public:
    using Control::Control;
    ~Subclass() override;
    const char* kind() const override { return "Subclass"; }
    intptr_t hWnd() const { return hWnd_; }
    // Hooks the window with this handle (a form's hWnd()); 0 unhooks. A handle of no form
    // raises Error 5.
    void setHWnd(intptr_t h);
    // Lets go of the hooked window, if any; never fails.
    void unhook();
    // Asks for a message number to be reported.
    void addMessage(int32_t msg);
    bool wants(int32_t msg) const;
    // Raised with the message number, wParam, lParam and a result the handler may set.
    std::function<void(int32_t& msg, intptr_t wParam, intptr_t& lParam, int32_t& result)> onMessage;
    // Delivers a message to the handler when it was asked for; returns the result.
    int32_t deliver(int32_t msg, intptr_t wParam, intptr_t lParam);

  private:
    intptr_t hWnd_ = 0;
    std::vector<int32_t> messages_;
};

enum class WindowState : int16_t { Normal = 0, Minimized = 1, Maximized = 2 };

class Form : public Container {
  public:
    // A form starts unloaded and invisible.
    Form(std::string name, Desktop& desktop);
    ~Form() override;
    const char* kind() const override { return "Form"; }
    Desktop& desktop() const { return desktop_; }

    const std::string& caption() const { return caption_; }
    void setCaption(std::string v);
    WindowState windowState() const { return state_; }
    void setWindowState(WindowState s);
    // A unique handle of the form's window, for the subclassing control.
    intptr_t hWnd() const { return reinterpret_cast<intptr_t>(this); }

    // Loading runs onLoad once; it happens on the first use of the form and again after an
    // unload. Code calls ensureLoaded() where the form would be loaded by first access.
    bool loaded() const { return loaded_; }
    void ensureLoaded();
    // Shows the form; modal shows go through the desktop and return when it is hidden.
    void show(bool modal);
    void hide();
    // Unloads: runs onUnload, hides, and marks the form unloaded.
    void unload();
    // The person asks to close the window (its close box): onQueryUnload may refuse by
    // setting cancel to true; otherwise the form unloads.
    void requestClose();

    // The person drags the window to a new size. The size query goes to the subclassing
    // control first, and the size is kept within the minimum and maximum tracking size it
    // returns (pixels, 15 twips each). Then onResize runs.
    void resizeByPerson(int widthTwips, int heightTwips);
    // The minimum tracking size the last size query gave, in pixels (0 when none).
    std::pair<int32_t, int32_t> minTrackSize() const { return {minTrack_[0], minTrack_[1]}; }
    // Sends the size query to the hooked subclass control; returns the record.
    MinMaxInfo querySize();
    // The subclass control hooked to this window, set by SetMinMax through Subclass::setHWnd.
    void setHook(Subclass* s) { hook_ = s; }
    Subclass* hook() const { return hook_; }
    // The form whose window has this handle; nullptr when none.
    static Form* fromHWnd(intptr_t h);
    // True while a modal show of the form is running.
    bool modal() const { return modal_; }

    // The person presses Escape or Enter: clicks the Cancel or Default button. A form without a
    // Cancel button that closes on Escape takes it as a close request instead.
    void pressEscape();
    void pressEnter();
    bool escapeCloses() const { return escapeCloses_; }
    void setEscapeCloses(bool v) { escapeCloses_ = v; }

    std::function<void()> onLoad;
    std::function<void()> onResize;
    std::function<void(bool& cancel)> onQueryUnload;
    std::function<void()> onUnload;

  protected:
    void resized() override;

  private:
    Desktop& desktop_;
    std::string caption_;
    WindowState state_ = WindowState::Normal;
    bool loaded_ = false;
    bool modal_ = false;
    bool unloading_ = false;
    bool escapeCloses_ = false;
    Subclass* hook_ = nullptr;
    std::array<int32_t, 2> minTrack_{0, 0};
    // The designed placement, taken at the first load and given back at every unload, so that
    // a form loaded afresh starts where it was designed.
    bool designKept_ = false;
    WindowState designState_ = WindowState::Normal;
    std::array<int, 4> designGeometry_{};
};

// Unloads a form on every way out of a scope (its end, a return, an error), so that a dialog
// gives back its placement however the handler that showed it ends. Declared after the form it
// guards. Leaving by an error, that error travels on and one of the unload is dropped; leaving
// normally, an error of the unload reaches the caller.
class UnloadOnExit {
  public:
    explicit UnloadOnExit(Form& form) : form_(form), errors_(std::uncaught_exceptions()) {}
    UnloadOnExit(const UnloadOnExit&) = delete;
    UnloadOnExit& operator=(const UnloadOnExit&) = delete;
    // Throws only when no error is unwinding, which is what a caller of unload() would get.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    ~UnloadOnExit() noexcept(false) {
        if (std::uncaught_exceptions() == errors_) {
            form_.unload();
            return;
        }
        try {
            form_.unload();
        } catch (...) {
            // The error already unwinding is the one to report.
        }
    }

  private:
    Form& form_;
    int errors_;
};

// The user control that hosts the panel inside the host's window.
class UserControl : public Container {
  public:
    UserControl(std::string name, Desktop& desktop)
        : Container(nullptr, std::move(name)), desktop_(desktop) {}
    const char* kind() const override { return "UserControl"; }
    Desktop& desktop() const { return desktop_; }
    std::function<void()> onResize;

  protected:
    void resized() override {
        if (onResize) onResize();
    }

  private:
    Desktop& desktop_;
};

}  // namespace qel
