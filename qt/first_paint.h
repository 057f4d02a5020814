#pragma once
// Calls back once a window has been painted on screen for the first time: after the first
// paint event of the window or any of its widgets, once that paint pass has been flushed (the
// call is queued behind it). The start-up benchmark uses it in the program and in a plain Qt
// program alike, so both are measured to the same point.
#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace qel::qt {

class FirstPaint : public QObject {
  public:
    // Watches `window` until its first paint; `then` runs on the window's thread after it.
    FirstPaint(QWidget& window, std::function<void()> then)
        : QObject(&window), window_(&window), then_(std::move(then)) {
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint && watched->isWidgetType() && window_ &&
            static_cast<QWidget*>(watched)->window() == window_) {
            done_ = true;
            qApp->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this, [this] { then_(); }, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    QPointer<QWidget> window_;
    std::function<void()> then_;
    bool done_ = false;
};

}  // namespace qel::qt
