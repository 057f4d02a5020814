#include "host/screenshots.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "docprop/docprop.h"
#include "host/main_window.h"
#include "qt/qt_desktop.h"

namespace qel::host {

namespace {

// Lets the window system map, lay out and paint what was just shown or changed.
void settle(int ms = 150) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

const CatalogueNode* showcase(const CatalogueTree& tree) {
    const CatalogueNode* first = nullptr;
    std::function<const CatalogueNode*(const CatalogueNode&)> walk =
        [&](const CatalogueNode& n) -> const CatalogueNode* {
        if (n.kind == CatalogueNode::Kind::Report) {
            if (n.name == "Sales by region") return &n;
            if (!first) first = &n;
        }
        for (const auto& c : n.children)
            if (const CatalogueNode* found = walk(*c)) return found;
        return nullptr;
    };
    for (const auto& root : tree.roots())
        if (const CatalogueNode* found = walk(*root)) return found;
    return first;
}

class Shooter {
  public:
    explicit Shooter(QDir dir) : dir_(std::move(dir)) {}

    void save(QWidget* w, const QString& file) {
        QPixmap picture = w->grab();
        if (picture.isNull() || !picture.save(dir_.filePath(file), "PNG")) {
            fail(file.toStdString() + ": the picture could not be saved");
            return;
        }
        manifest_.push_back(file.toStdString() + " " + std::to_string(w->width()) + " " +
                            std::to_string(w->height()));
    }

    // Runs `open`, which is to show the form `formName` modally; grabs the dialog while its
    // modal show runs and closes it as a person would (Escape, then the close box).
    void modal(const QString& formName, const std::function<void()>& open) {
        bool grabbed = false;
        const size_t failuresBefore = failures_.size();
        int seen = 0, waited = 0;
        QTimer timer;
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* m = QApplication::activeModalWidget();
            if (!m || !m->isVisible()) {
                if (++waited > 200) timer.stop();
                return;
            }
            if (m->objectName() != formName) {
                // Something else came up first, most likely an error message: say what it
                // said, and close it.
                QString text = formName + " did not open; a window came up instead";
                if (auto* box = qobject_cast<QMessageBox*>(m)) text += ": " + box->text();
                fail(text.toStdString());
                timer.stop();
                dismiss(m);
                return;
            }
            if (++seen < 4) return;  // a few ticks to lay out and paint
            timer.stop();
            save(m, formName + ".png");
            grabbed = true;
            dismiss(m);
        });
        timer.start();
        try {
            open();
        } catch (const std::exception& e) {
            fail((formName + " could not be opened: ").toStdString() + e.what());
        }
        timer.stop();
        if (!grabbed && failures_.size() == failuresBefore)
            fail(formName.toStdString() + " was not shown");
        settle(50);
    }

    void fail(std::string what) { failures_.push_back(std::move(what)); }
    const std::vector<std::string>& failures() const { return failures_; }

    bool writeManifest() const {
        std::ofstream out(dir_.filePath("manifest.txt").toStdString());
        for (const auto& line : manifest_) out << line << '\n';
        return static_cast<bool>(out);
    }

  private:
    static void dismiss(QWidget* m) {
        auto* dialog = qobject_cast<QDialog*>(m);
        if (!dialog) {
            m->close();
            return;
        }
        dialog->reject();
        if (dialog->isVisible()) dialog->close();
        // A form that refuses both still has to end its modal show.
        if (dialog->isVisible()) dialog->done(QDialog::Rejected);
    }

    QDir dir_;
    std::vector<std::string> manifest_;
    std::vector<std::string> failures_;
};

}  // namespace

int takeScreenshots(MainWindow& window, DocProp& panel, HostSession& session,
                    const std::string& dirName) {
    QDir dir(QString::fromStdString(dirName));
    if (!dir.mkpath(".")) {
        std::fprintf(stderr, "qeldocprop: cannot create the folder %s\n", dirName.c_str());
        return 1;
    }
    dir.setPath(dir.absolutePath());
    Shooter shooter(dir);

    const CatalogueNode* node = showcase(session.tree());
    if (!node) {
        std::fprintf(stderr, "qeldocprop: the catalogue has no report to show\n");
        return 1;
    }
    window.resize(1280, 800);
    window.show();
    settle(400);
    window.selectItem(Item::of(*node));
    settle();

    const struct {
        const char* key;
        const char* file;
    } tabs[] = {{"General", "main-general.png"}, {"Database", "main-database.png"},
                {"Excel", "main-excel.png"},     {"Macro", "main-macro.png"},
                {"Related", "main-related.png"}, {"WhereUsed", "main-whereused.png"}};
    auto clickTab = [&](const char* key) {
        try {
            panel.TabStrip1.clickTab(key);
            settle();
            return true;
        } catch (const std::exception& e) {
            shooter.fail(std::string("the tab ") + key + " could not be shown: " + e.what());
            return false;
        }
    };
    for (const auto& t : tabs)
        if (clickTab(t.key)) shooter.save(&window, t.file);

    if (clickTab("Database")) shooter.modal("frmDS", [&] { panel.cmdEditDSN.click(); });
    if (clickTab("Related")) shooter.modal("frmReports", [&] { panel.cmdAddRelated.click(); });
    if (clickTab("Macro")) shooter.modal("frmReferences", [&] { panel.cmdReferences.click(); });
    shooter.modal("frmMacros", [&] { window.openMacroLibrary(); });
    clickTab("General");

    if (!shooter.writeManifest()) shooter.fail("manifest.txt could not be written");
    for (const auto& f : shooter.failures())
        std::fprintf(stderr, "qeldocprop: %s\n", qt::terminalText(f).c_str());
    if (!shooter.failures().empty()) return 1;
    std::printf("Screenshots saved in %s\n", dir.absolutePath().toLocal8Bit().constData());
    return 0;
}

}  // namespace qel::host
