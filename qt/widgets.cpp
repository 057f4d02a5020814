/*
 * Makes a Qt widget for each kind of toolkit control and keeps the two in step. Properties flow
 * from the control to the widget through an `apply` lambda, which is handed to bind and usually
 * run once by hand to fill the widget in. What the person does flows back through
 * Binding::fromWidget, which is given the control's own call, such as type, click or pick.
 * Handlers are connected after the first fill, so filling a widget is not taken for input.
 */
#include "qt/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <utility>
#include <vector>

#include "qt/binding.h"
#include "qt/icons.h"
#include "qt/models.h"
#include "qt/renderer.h"
#include "qt/shown_text.h"
#include "qt/status_panels.h"

namespace qel::qt {

QWidget* renderTextBox(TextBox& t, QWidget* parent) {
    QWidget* w;
    std::function<void()> setText;
    if (t.multiLine()) {
        // The editor shows every line end as its own break; the control keeps the bytes.
        auto* e = new QPlainTextEdit(parent);
        w = e;
        setText = [e, &t] {
            QString shown = shownText(t.text());
            // setPlainText resets the caret and the undo history, so a text that is already shown
            // is left alone.
            if (e->toPlainText() != shown) e->setPlainText(shown);
        };
    } else {
        auto* e = new QLineEdit(parent);
        if (t.passwordChar()) e->setEchoMode(QLineEdit::Password);
        w = e;
        setText = [e, &t] {
            if (e->text().toStdString() != t.text()) e->setText(q(t.text()));
        };
    }
    auto apply = [&t, w, setText](Prop p) {
        switch (p) {
            case Prop::Text:
                setText();
                break;
            case Prop::Locked:
                if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->setReadOnly(t.locked());
                if (auto* e = qobject_cast<QLineEdit*>(w)) e->setReadOnly(t.locked());
                break;
            case Prop::BackColor:
                applyBack(w, t.backColor(), QPalette::Base);
                break;
            case Prop::Font:
                w->setFont(toQFont(t.font()));
                break;
            case Prop::Other:
                w->setFocusPolicy(t.tabStop() ? Qt::StrongFocus : Qt::ClickFocus);
                break;
            default:
                break;
        }
    };
    Binding* b = bind(t, w, apply);
    for (Prop p : {Prop::Text, Prop::Locked, Prop::BackColor, Prop::Font, Prop::Other}) apply(p);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        // textChanged also fires when setText fills the editor, so a text equal to what the
        // control shows is dropped. A real edit goes through editedText with the control's old
        // text, because the editor's version alone has lost the original line ends.
        QObject::connect(plain, &QPlainTextEdit::textChanged, plain, [b, plain, &t] {
            const QString now = plain->toPlainText();
            if (now == shownText(t.text())) return;
            b->fromWidget([&] { t.type(editedText(t.text(), now)); });
        });
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        // textEdited fires for typing but not for setText, so no comparison is needed here.
        QObject::connect(line, &QLineEdit::textEdited, line, [b, &t](const QString& s) {
            b->fromWidget([&] { t.type(s.toStdString()); });
        });
    }
    return w;
}

QWidget* renderLabel(Label& l, QWidget* parent) {
    auto* w = new QLabel(parent);
    auto apply = [&l, w](Prop p) {
        if (p == Prop::Caption) w->setText(plainCaption(l.caption()));
        if (p == Prop::Font) w->setFont(toQFont(l.font()));
    };
    bind(l, w, apply);
    apply(Prop::Caption);
    apply(Prop::Font);
    return w;
}

QWidget* renderButton(CommandButton& c, QWidget* parent) {
    auto* w = new QPushButton(parent);
    // In a dialog Qt makes push buttons auto-default, so Enter would press the focused one; with
    // this off, setDefault below decides.
    w->setAutoDefault(false);
    auto apply = [&c, w](Prop p) {
        if (p == Prop::Caption) w->setText(c.picture().empty() ? q(c.caption()) : QString());
        // The text depends on the picture too: a button with a picture shows no caption, and
        // taking the picture away brings it back. So applying Picture alone is enough for the
        // first fill.
        if (p == Prop::Picture) {
            w->setIcon(icon(c.picture()));
            w->setText(c.picture().empty() ? q(c.caption()) : QString());
        }
    };
    Binding* b = bind(c, w, apply);
    apply(Prop::Picture);
    w->setDefault(c.isDefault());
    QObject::connect(w, &QPushButton::clicked, w, [b, &c] { b->fromWidget([&] { c.click(); }); });
    return w;
}

QWidget* renderCheckBox(CheckBox& c, QWidget* parent) {
    auto* w = new QCheckBox(parent);
    auto apply = [&c, w](Prop p) {
        if (p == Prop::Caption) w->setText(q(c.caption()));
        if (p == Prop::Value) w->setChecked(c.value() == 1);
    };
    Binding* b = bind(c, w, apply);
    apply(Prop::Caption);
    apply(Prop::Value);
    // Qt has already flipped the box when clicked arrives. The control's toggle decides the real
    // value and the box is set from it, so the two agree even if the value did not change.
    QObject::connect(w, &QCheckBox::clicked, w, [b, &c, w] {
        b->fromWidget([&] { c.toggle(); });
        w->setChecked(c.value() == 1);
    });
    return w;
}

QWidget* renderNumericBox(NumericBox& n, QWidget* parent) {
    auto* w = new QDoubleSpinBox(parent);
    w->setRange(-1e9, 1e9);
    w->setDecimals(2);
    auto apply = [&n, w](Prop p) {
        if (p == Prop::Value && w->value() != n.value()) w->setValue(n.value());
    };
    Binding* b = bind(n, w, apply);
    apply(Prop::Value);
    // editingFinished fires on Enter and on loss of focus, changed or not, hence the comparison.
    // Fifteen digits cover the range with two decimals: 1234567.89 stays "1234567.89", where the
    // default six would give 1.23457e+06.
    QObject::connect(w, &QDoubleSpinBox::editingFinished, w, [b, &n, w] {
        if (w->value() != n.value())
            b->fromWidget([&] { n.type(QString::number(w->value(), 'g', 15).toStdString()); });
    });
    return w;
}

QWidget* renderContainer(Container& c, QWidget* parent) {
    QWidget* w;
    auto* frame = dynamic_cast<Frame*>(&c);
    if (frame && !frame->caption().empty()) {
        auto* g = new QGroupBox(q(frame->caption()), parent);
        w = g;
    } else {
        w = new QFrame(parent);
    }
    // A picture box gets its colour at once; other containers keep Qt's look until their BackColor
    // changes.
    if (dynamic_cast<PictureBox*>(&c)) applyBack(w, c.backColor(), QPalette::Window);
    bind(c, w, [&c, w](Prop p) {
        if (p == Prop::BackColor) applyBack(w, c.backColor(), QPalette::Window);
    });
    for (Control* child : c.children()) render(*child, w);
    return w;
}

QWidget* renderCombo(ImageCombo& c, QWidget* parent) {
    auto* w = new QComboBox(parent);
    Binding* b = nullptr;
    auto apply = [&c, w](Prop p) {
        if (p == Prop::Selection || p == Prop::Items) {
            // Items count from 1 and Qt's rows from 0, so item 3 is row 2; with nothing selected,
            // -1 leaves the box empty.
            int row = c.selectedItem() ? c.selectedItem()->index() - 1 : -1;
            if (w->currentIndex() != row) w->setCurrentIndex(row);
        }
    };
    b = bind(c, w, apply);
    // The model needs the binding's alive(), so it comes after bind. Setting a model can move the
    // box to its first row, so the selection is applied last.
    w->setModel(new ComboModel(c, b->alive(), w));
    apply(Prop::Selection);
    QObject::connect(w, QOverload<int>::of(&QComboBox::activated), w, [b, &c](int row) {
        if (row < 0 || row >= c.comboItems().count()) return;
        std::string key = c.comboItems().item(row + 1).key();
        b->fromWidget([&] { c.pick(key); });
    });
    return w;
}

QWidget* renderTabStrip(TabStrip& t, QWidget* parent) {
    auto* w = new QTabBar(parent);
    w->setDrawBase(true);
    w->setExpanding(false);
    // Shared by the lambdas, which outlive this function. Removing, adding or selecting tabs in
    // code makes Qt emit currentChanged; while the flag is true the handlers below ignore it.
    auto updating = std::make_shared<bool>(false);
    auto rebuild = [&t, w, updating] {
        *updating = true;
        while (w->count()) w->removeTab(0);
        for (Tab& tab : t.tabs()) w->addTab(q(tab.caption()));
        if (t.selectedItem()) w->setCurrentIndex(t.selectedItem()->index() - 1);
        *updating = false;
    };
    auto apply = [&t, w, rebuild, updating](Prop p) {
        if (p == Prop::Items) rebuild();
        if (p == Prop::Selection && t.selectedItem()) {
            *updating = true;
            w->setCurrentIndex(t.selectedItem()->index() - 1);
            *updating = false;
        }
    };
    Binding* b = bind(t, w, apply);
    rebuild();
    // i is -1 when the click hits no tab; otherwise bar tab i is item i + 1.
    QObject::connect(w, &QTabBar::tabBarClicked, w, [b, &t, updating](int i) {
        if (*updating || i < 0 || i >= t.tabs().count()) return;
        std::string key = t.tabs().item(i + 1).key();
        b->fromWidget([&] { t.clickTab(key); });
    });
    QObject::connect(w, &QTabBar::currentChanged, w, [&t, w, updating](int) {
        // Keep the bar on the toolkit's selection; only a click changes it.
        if (*updating || !t.selectedItem()) return;
        *updating = true;
        w->setCurrentIndex(t.selectedItem()->index() - 1);
        *updating = false;
    });
    return w;
}

QWidget* renderStatusBar(StatusBar& s, QWidget* parent) {
    auto* w = new QStatusBar(parent);
    w->setSizeGripEnabled(false);
    addStatusPanels(w, s.panels());
    // No apply function is given; the panels are handed to addStatusPanels.
    bind(s, w, {});
    return w;
}

}  // namespace qel::qt
