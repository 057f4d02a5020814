/*
 * Fills a status bar with labels and keeps the clock and lock key ones current. Those labels are
 * gathered in a list that one function walks, first directly and then on every timeout of a timer
 * owned by the bar. Key states come through a replaceable reader shared by all bars.
 */
#include "qt/status_panels.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QTimer>

namespace qel::qt {

std::optional<LockKeys> readX11LockKeys();  // lock_keys_x11.cpp

namespace {

// Built on first use, and returned by reference so that setLockKeyReader can replace it in place.
LockKeyReader& reader() {
    static LockKeyReader r = [] { return readX11LockKeys(); };
    return r;
}

enum Style { kText = 0, kCaps = 1, kNum = 2, kTime = 5, kDate = 6 };

void showLockKey(QLabel* label, const std::optional<LockKeys>& keys, bool caps) {
    const QString key = caps ? QStringLiteral("Caps Lock") : QStringLiteral("Num Lock");
    // Set before the tool tip, which reads the label's enabled state back.
    label->setEnabled(keys && (caps ? keys->capsLock : keys->numLock));
    label->setToolTip(!keys ? QStringLiteral("The state of %1 is not known here").arg(key)
                      : label->isEnabled() ? QStringLiteral("%1 is on").arg(key)
                                           : QStringLiteral("%1 is off").arg(key));
}

}  // namespace

void setLockKeyReader(LockKeyReader r) {
    // An empty function restores the default, since calling an empty std::function would throw.
    reader() = r ? std::move(r) : LockKeyReader([] { return readX11LockKeys(); });
}

std::optional<LockKeys> readLockKeys() { return reader()(); }

void addStatusPanels(QStatusBar* bar, const std::vector<StatusBar::Panel>& panels) {
    std::vector<std::pair<QLabel*, int>> live;
    int n = 0;
    for (const StatusBar::Panel& panel : panels) {
        QString text = QString::fromStdString(panel.text);
        if (panel.style == kCaps) text = QStringLiteral("CAPS");
        if (panel.style == kNum) text = QStringLiteral("NUM");
        auto* label = new QLabel(text, bar);
        label->setObjectName(QStringLiteral("panel%1").arg(++n));
        // Text panels get stretch 1 and share the spare width; the others keep to their contents.
        bar->addPermanentWidget(label, panel.style == kText ? 1 : 0);
        if (panel.style != kText) live.emplace_back(label, panel.style);
    }
    if (live.empty()) return;
    // Holds the list by value because it outlives this call; the labels it points to are the bar's
    // children.
    auto tick = [live] {
        const QDateTime now = QDateTime::currentDateTime();
        std::optional<LockKeys> keys;
        bool keysRead = false;
        for (auto [label, style] : live) {
            if (style == kTime || style == kDate) {
                const QString text = style == kTime
                                         ? QLocale().toString(now.time(), QLocale::ShortFormat)
                                         : QLocale().toString(now.date(), QLocale::ShortFormat);
                if (label->text() != text) label->setText(text);
            } else if (style == kCaps || style == kNum) {
                // Read at most once a tick, and only if a key panel exists, so both key panels
                // show the same reading.
                if (!keysRead) keys = readLockKeys(), keysRead = true;
                showLockKey(label, keys, style == kCaps);
            }
        }
    };
    // Fills the labels now, as the first timeout comes only after a full interval.
    tick();
    // Often enough that a minute or a key press shows at once, seldom enough to cost nothing.
    auto* timer = new QTimer(bar);
    QObject::connect(timer, &QTimer::timeout, bar, tick);
    timer->start(kStatusTickMs);
}

}  // namespace qel::qt
