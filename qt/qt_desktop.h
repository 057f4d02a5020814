#pragma once
// The desktop on Qt: message boxes, input boxes and file dialogs as Qt dialogs, modal shows of
// the component's forms with QDialog::exec, pending events, and the busy pointer as an
// override cursor.
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <string>

#include "toolkit/desktop.h"
#include "toolkit/regional.h"

namespace qel::qt {

class QtDesktop : public Desktop {
  public:
    // `owner` is the window dialogs are centred on (the host's main window); may be null.
    explicit QtDesktop(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    // With nobody at the screen, nothing may wait for an answer: every message box, input box
    // and file dialog is written to `out` instead and answered as cancelled (a box's Cancel, else
    // its No, else its only button). The forms' own modal shows still run.
    void setUnattended(std::FILE* out) { unattended_ = out; }
    // How many questions and messages were answered so in unattended mode.
    int unattendedAnswers() const { return unattendedAnswers_; }

    int msgBox(const std::string& prompt, int style, const std::string& title) override;
    std::string inputBox(const std::string& prompt, const std::string& title,
                         const std::string& defaultText) override;
    std::optional<std::string> fileDialog(const FileDialogRequest& request) override;
    void showModal(Form& form) override;
    void doEvents() override;
    void setMousePointer(MousePointer p) override;
    MousePointer mousePointer() const override { return pointer_; }
    // The available geometry of every screen, at 15 twips per pixel.
    std::vector<ScreenArea> screens() const override;

  private:
    void writeUnattended(const std::string& what, const std::string& title, const std::string& text,
                         const std::string& answer);

    QPointer<QWidget> owner_;
    MousePointer pointer_ = MousePointer::Default;
    std::FILE* unattended_ = nullptr;
    int unattendedAnswers_ = 0;
};

// A text for a terminal: the component separates the lines of its messages with a bare carriage
// return (as its message boxes expect), which on a terminal puts each line over the last.
std::string terminalText(const std::string& text);

// The person's regional settings from the locale (decimal and thousands separators, date and
// time patterns, the single-byte code page of text files, Windows-1252 unless
// QELDOCPROP_CODEPAGE names another one this system knows). QELDOCPROP_LOCALE overrides the
// locale (e.g. "de_DE").
RegionalSettings regionalFromLocale();

}  // namespace qel::qt
