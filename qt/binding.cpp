/*
 * Links toolkit controls to Qt widgets and converts colours, fonts, keys and captions between the
 * two. bind() wraps the caller's function so that the common properties are handled first, applies
 * most of those once, and leaves a Binding subscribed to later changes. The Binding is a child of
 * the widget, so either side may go first: a dying widget unsubscribes, and a dying control
 * deletes the widget.
 */
#include "qt/binding.h"

#include <QApplication>

#include "qt/renderer.h"

namespace qel::qt {

QString plainCaption(const std::string& caption) {
    QString s = q(caption);
    // Doubled ampersands are parked as character 1 while single ones are removed: "Save && &Close"
    // ends as "Save & Close".
    s.replace("&&", QChar(0x1));
    s.remove('&');
    s.replace(QChar(0x1), "&");
    return s;
}

QColor toQColor(Color c, const QPalette& palette) {
    // An ordinary colour holds red in its lowest byte, so 0x0000FF is pure red.
    if (!color::isSystem(c))
        return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                      static_cast<int>((c >> 16) & 0xFF));
    switch (color::systemIndex(c)) {
        case 0:
            return palette.color(QPalette::Button).darker(104);  // scroll bars
        case 4:
            return palette.color(QPalette::Window);  // menu
        case 5:
            return palette.color(QPalette::Base);  // window
        case 8:
            return palette.color(QPalette::Text);  // window text
        case 9:
            return palette.color(QPalette::Base);  // caption text (shown light)
        case 15:
            return palette.color(QPalette::Button);  // button face
        default:
            return palette.color(QPalette::Window);
    }
}

void applyBack(QWidget* w, Color c, QPalette::ColorRole role) {
    QPalette p = w->palette();
    // System colours are looked up in the application's palette, not in the widget's own, which
    // earlier calls may have changed.
    p.setColor(role, toQColor(c, QApplication::palette()));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

QFont toQFont(const Font& f) {
    QFont font(q(f.name));
    font.setPointSizeF(f.size);
    font.setBold(f.bold);
    if (f.name == "Courier New") font.setStyleHint(QFont::Monospace);
    return font;
}

int keyCodeOf(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return key::kReturn;
        case Qt::Key_Delete:
            return key::kDelete;
        case Qt::Key_Escape:
            return key::kEscape;
        case Qt::Key_Backspace:
            return key::kBack;
        case Qt::Key_Tab:
            return key::kTab;
        case Qt::Key_Space:
            return key::kSpace;
        default:
            // Printable ASCII keys have the same value in Qt, letters as capitals; other keys give
            // 0.
            return qtKey >= 0x20 && qtKey < 0x7F ? qtKey : 0;
    }
}

Binding::Binding(Control& c, QWidget* w, std::function<void(Prop)> apply, bool passItems)
    : QObject(w), control_(&c), widget_(w), alive_(std::make_shared<bool>(true)) {
    id_ = c.subscribe([this, apply = std::move(apply), passItems](Control&, Prop p) {
        if (p == Prop::Items && !passItems) return;
        // control_ must be cleared before the widget is deleted: that deletion also destroys this
        // Binding, whose destructor would otherwise unsubscribe from a control that is going away.
        // Members must not be touched afterwards, hence the immediate return.
        if (p == Prop::Destroyed) {
            *alive_ = false;
            control_ = nullptr;
            if (widget_) delete widget_.data();
            return;
        }
        apply(p);
    });
}

Binding::~Binding() {
    if (control_) control_->unsubscribe(id_);
}

namespace {

// The common properties of every widget: place, size, enabled, visible, tool tip, focus.
void applyCommon(Control& c, QWidget* w, Prop p) {
    switch (p) {
        case Prop::Geometry:
            w->setGeometry(px(c.left()), px(c.top()), px(c.width()), px(c.height()));
            break;
        case Prop::Enabled:
            w->setEnabled(c.enabled());
            break;
        case Prop::Visible:
            w->setVisible(c.visible());
            break;
        case Prop::ToolTip:
            w->setToolTip(q(c.toolTipText()));
            break;
        case Prop::Focus:
            // Gaining focus is passed on; losing it needs no action here.
            if (c.hasFocus()) w->setFocus(Qt::OtherFocusReason);
            break;
        default:
            break;
    }
}

void applyAllCommon(Control& c, QWidget* w) {
    // Focus is left out, so binding a widget does not move the focus.
    for (Prop p : {Prop::Geometry, Prop::Enabled, Prop::Visible, Prop::ToolTip})
        applyCommon(c, w, p);
}

}  // namespace

Binding* bind(Control& c, QWidget* w, std::function<void(Prop)> apply, bool passItems) {
    // Owned by w through its QObject parent, so callers must not delete it. The caller's apply
    // does not run during bind; any starting state of its own must be set separately.
    auto* b = new Binding(
        c, w,
        [&c, w, apply = std::move(apply)](Prop p) {
            applyCommon(c, w, p);
            if (apply) apply(p);
        },
        passItems);
    applyAllCommon(c, w);
    return b;
}

}  // namespace qel::qt
