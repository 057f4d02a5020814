#pragma once
// What the parts of the renderer share: the binding that keeps a widget and its control in step,
// the properties every widget follows, and the conversions from the toolkit's captions, colours,
// fonts and key codes to Qt's. Used by the renderer's own files only.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "qt/models.h"
#include "toolkit/control.h"
#include "toolkit/error.h"

namespace qel::qt {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// What a person does on a widget goes to the toolkit as the person-side call. A handler that
// carries no trap of its own may still raise; it must not unwind through Qt's event loop.
template <typename F>
void person(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        std::cerr << "qeldocprop: unhandled error " << e.Number() << ": " << e.Description() << " ("
                  << e.Source() << ")\n";
    } catch (const std::exception& e) {
        std::cerr << "qeldocprop: unhandled exception: " << e.what() << "\n";
    }
}

// Captions mark their access key with "&"; Qt buttons do the same, labels show it plainly.
QString plainCaption(const std::string& caption);

QColor toQColor(Color c, const QPalette& palette);
// Fills the widget's background role with a toolkit colour.
void applyBack(QWidget* w, Color c, QPalette::ColorRole role);
QFont toQFont(const Font& f);
// The key code of the runtime for a Qt key, for KeyDown handlers.
int keyCodeOf(int qtKey);

// Subscribes to a control for as long as the widget lives, and deletes the widget when the
// control goes away first.
class Binding : public QObject {
  public:
    // Without passItems, Prop::Items is not passed to apply: a widget that follows its items
    // through a model needs nothing on it, and a tree raises it after every node change.
    Binding(Control& c, QWidget* w, std::function<void(Prop)> apply, bool passItems = true);
    ~Binding() override;
    Alive alive() const { return alive_; }
    // Runs what a person did on the widget. Setters echo back to the widget, which is
    // harmless: every apply compares before it sets.
    template <typename F>
    void fromWidget(F&& f) {
        person(std::forward<F>(f));
    }

  private:
    Control* control_;
    QPointer<QWidget> widget_;
    std::shared_ptr<bool> alive_;
    int id_ = 0;
};

// Binds a widget to its control: the common properties (place, size, enabled, visible, tool
// tip, focus) are applied now and followed, then `apply` (which may be empty) for the rest
// (Prop::Items only with passItems).
Binding* bind(Control& c, QWidget* w, std::function<void(Prop)> apply, bool passItems = true);

}  // namespace qel::qt
