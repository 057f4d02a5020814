/*
 * Carries out the toolkit's requests to the desktop with Qt: message, input and file dialogs,
 * modal forms, the wait cursor, screen areas and regional settings. When the unattended_ stream is
 * set, the three dialogs do not open; each writes its text to the stream, adds to a counter and
 * returns an answer that declines where it can. Otherwise they open over owner_ and block until
 * the user answers. regionalFromLocale() stands apart from the class and reads the locale and two
 * environment variables.
 */
#include "qt/qt_desktop.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstdlib>

#include "qt/renderer.h"
#include "toolkit/form.h"
#include "toolkit/textfile.h"

namespace qel::qt {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The message box's buttons for a style, in the order the style numbers them.
std::vector<std::pair<QMessageBox::StandardButton, int>> buttonsOf(int style) {
    using B = QMessageBox;
    // The order of the pairs matters: msgBox() finds the default button by its position and falls
    // back on the first pair. An unlisted style gets OK alone.
    switch (style & mb::kButtonsMask) {
        case mb::kOKCancel:
            return {{B::Ok, mb::kOK}, {B::Cancel, mb::kCancel}};
        case mb::kAbortRetryIgnore:
            return {{B::Abort, mb::kAbort}, {B::Retry, mb::kRetry}, {B::Ignore, mb::kIgnore}};
        case mb::kYesNoCancel:
            return {{B::Yes, mb::kYes}, {B::No, mb::kNo}, {B::Cancel, mb::kCancel}};
        case mb::kYesNo:
            return {{B::Yes, mb::kYes}, {B::No, mb::kNo}};
        case mb::kRetryCancel:
            return {{B::Retry, mb::kRetry}, {B::Cancel, mb::kCancel}};
        default:
            return {{B::Ok, mb::kOK}};
    }
}

QMessageBox::Icon iconOf(int style) {
    switch (style & mb::kIconMask) {
        case mb::kCritical:
            return QMessageBox::Critical;
        case mb::kQuestion:
            return QMessageBox::Question;
        case mb::kExclamation:
            return QMessageBox::Warning;
        case mb::kInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// "Text File (*.txt)|*.txt" becomes "Text File (*.txt) (*.txt)"; entries are joined by ";;".
QString filterOf(const std::string& filter) {
    // The parts come in pairs of label and patterns, so a last label without patterns is dropped,
    // and an empty filter gives an empty string.
    QStringList parts = q(filter).split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Qt parts patterns with spaces: "*.jpg;*.png" becomes "*.jpg *.png".
        patterns.replace(';', ' ');
        entries << parts[i] + " (" + patterns + ")";
    }
    return entries.join(";;");
}

}  // namespace

// Turns carriage returns into line feeds without doubling them: one before a line feed is dropped,
// a lone one is replaced, so "a\r\nb\rc" gives "a\nb\nc".
std::string terminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

void QtDesktop::writeUnattended(const std::string& what, const std::string& title,
                                const std::string& text, const std::string& answer) {
    ++unattendedAnswers_;
    std::string line = "qeldocprop: " + what + " \"" + title +
                       "\" came up with nobody to answer; " + answer + ":\n" + terminalText(text);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fputs(line.c_str(), unattended_);
    // Pushes the line out at once, so it is not left in the buffer if the process is ended from
    // outside.
    std::fflush(unattended_);
}

int QtDesktop::msgBox(const std::string& prompt, int style, const std::string& title) {
    if (unattended_) {
        auto buttons = buttonsOf(style);
        // Starts from the first button, lets No replace it, and lets Cancel replace either and
        // stay. Yes/No/Cancel gives Cancel, Yes/No gives No, and Abort/Retry/Ignore keeps Abort.
        int answer = buttons.front().second;
        for (auto& [b, result] : buttons)
            if (result == mb::kCancel || (result == mb::kNo && answer != mb::kCancel))
                answer = result;
        const char* names[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
        // A result outside the table of names is written as its number.
        std::string name = answer >= 1 && answer <= 7 ? names[answer] : std::to_string(answer);
        writeUnattended("a message box", title, prompt, "answered " + name);
        return answer;
    }
    QMessageBox box(iconOf(style), q(title), q(prompt), QMessageBox::NoButton, owner_);
    auto buttons = buttonsOf(style);
    std::vector<QPushButton*> made;
    for (auto& [b, result] : buttons) made.push_back(box.addButton(b));
    // The default button is held in the bits above the low eight: a masked value of 256 gives 1,
    // the second button. A position past the last button sets nothing and leaves the choice to Qt.
    size_t def = static_cast<size_t>((style & mb::kDefaultMask) >> 8);
    if (def < made.size()) box.setDefaultButton(made[def]);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (size_t i = 0; i < made.size(); ++i)
        if (made[i] == clicked) return buttons[i].second;
    // Closed with Escape or the close box: the box's cancel answer, else its only button.
    for (auto& [b, result] : buttons)
        if (result == mb::kCancel || result == mb::kNo) return result;
    return buttons.front().second;
}

std::string QtDesktop::inputBox(const std::string& prompt, const std::string& title,
                                const std::string& defaultText) {
    if (unattended_) {
        writeUnattended("an input box", title, prompt, "cancelled");
        return std::string();
    }
    bool ok = false;
    QString text =
        QInputDialog::getText(owner_, q(title), q(prompt), QLineEdit::Normal, q(defaultText), &ok);
    // Cancelling and accepting an empty text both return an empty string, so callers cannot tell
    // them apart.
    return ok ? text.toStdString() : std::string();
}

std::optional<std::string> QtDesktop::fileDialog(const FileDialogRequest& r) {
    if (unattended_) {
        writeUnattended("a file dialog", r.title, r.fileName, "cancelled");
        return std::nullopt;
    }
    QFileDialog dialog(owner_, q(r.title), q(r.initDir), filterOf(r.filter));
    const bool save = r.kind == FileDialogRequest::Kind::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Without the must-exist flag an open dialog also accepts a name that has no file yet; a save
    // dialog always does.
    dialog.setFileMode(!save && (r.flags & ofn::kFileMustExist) ? QFileDialog::ExistingFile
                                                                : QFileDialog::AnyFile);
    // Qt asks before overwriting by default, so it is the missing flag that needs an option set.
    if (save && !(r.flags & ofn::kOverwritePrompt))
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Qt wants the bare suffix, so leading stars and dots are stripped: "*.txt" becomes "txt". If
    // nothing is left, no suffix is set.
    QString ext = q(r.defaultExt);
    while (ext.startsWith('*') || ext.startsWith('.')) ext.remove(0, 1);
    if (!ext.isEmpty()) dialog.setDefaultSuffix(ext);
    if (!r.fileName.empty()) dialog.selectFile(q(r.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void QtDesktop::showModal(Form& form) {
    QDialog* window = windowFor(form, owner_);
    window->setModal(true);
    // The form's own visibility drives the window; the nested loop ends when the form hides or
    // unloads (the renderer closes the window then).
    if (!form.visible()) return;
    // exec() shows the window as well as waiting on it, so it must not be reached for a form that
    // is not visible.
    window->exec();
}

// Handles what is pending and returns; it does not wait for new events.
void QtDesktop::doEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Qt keeps override cursors on a stack, so each one set needs exactly one restore. Returning early
// on an unchanged pointer keeps a second Hourglass from stacking another, and only leaving
// Hourglass restores. Other pointers are just remembered.
void QtDesktop::setMousePointer(MousePointer p) {
    if (p == pointer_) return;
    if (pointer_ == MousePointer::Hourglass) QApplication::restoreOverrideCursor();
    if (p == MousePointer::Hourglass) QApplication::setOverrideCursor(Qt::WaitCursor);
    pointer_ = p;
}

std::vector<ScreenArea> QtDesktop::screens() const {
    std::vector<ScreenArea> out;
    for (QScreen* screen : QGuiApplication::screens()) {
        // The available area leaves out what the desktop reserves, such as a taskbar, and is
        // converted from pixels to twips.
        const QRect r = screen->availableGeometry();
        out.push_back({twips(r.x()), twips(r.y()), twips(r.width()), twips(r.height())});
    }
    return out;
}

RegionalSettings regionalFromLocale() {
    const char* forced = std::getenv("QELDOCPROP_LOCALE");
    // A variable that is set but empty counts as unset, and the system locale is used.
    QLocale locale = forced && *forced ? QLocale(QString::fromUtf8(forced)) : QLocale::system();
    RegionalSettings rs;
    rs.decimalSeparator = locale.decimalPoint().toStdString();
    rs.thousandSeparator = locale.groupSeparator().toStdString();
    rs.shortDatePattern = locale.dateFormat(QLocale::ShortFormat).toStdString();
    // The toolkit's patterns use "tt" for AM/PM where Qt writes "AP".
    QString time = locale.timeFormat(QLocale::LongFormat);
    // The time zone mark goes first, because removing "t" after the next step would eat the new
    // "tt". "h:mm:ss AP t" becomes "h:mm:ss AP" and then "h:mm:ss tt".
    time.remove(" t").remove("t");
    time.replace("AP", "tt").replace("ap", "tt");
    rs.longTimePattern = time.trimmed().toStdString();
    const char* cp = std::getenv("QELDOCPROP_CODEPAGE");
    // An unknown code page is ignored, and the settings keep the one they start with.
    if (cp && knownCodePage(cp)) rs.codePage = cp;
    return rs;
}

}  // namespace qel::qt
