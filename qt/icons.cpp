/*
 * Draws small button and list pictures in code and hands them out by name. icon() looks in a cache
 * first; on a miss it paints a transparent 16 by 16 pixmap with one of the drawing helpers and
 * stores the result. The helpers use fixed pixel coordinates, so changing the canvas size means
 * redrawing them all. As it works with QPixmap and an unlocked static cache, icon() belongs on the
 * GUI thread.
 */
#include "qt/icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qel::qt {

namespace {

constexpr int kSize = 16;

QPixmap canvas() {
    QPixmap p(kSize, kSize);
    // A new QPixmap has undefined contents, so it must be filled before anything is drawn on it.
    p.fill(Qt::transparent);
    return p;
}

void folder(QPainter& g, bool open) {
    g.setPen(QColor(150, 110, 20));
    g.setBrush(QColor(240, 200, 80));
    // With a one-pixel pen, drawRect covers one pixel more than its width and height: this one
    // reaches column 14 and row 14, still inside the canvas.
    g.drawRect(1, 4, 13, 10);
    g.drawRect(1, 2, 5, 2);
    if (open) {
        g.setBrush(QColor(255, 225, 120));
        QPolygon lid;
        // The top edge runs from 3 to 15 and the bottom from 1 to 13, which slants the front over
        // the body drawn before it.
        lid << QPoint(3, 7) << QPoint(15, 7) << QPoint(13, 14) << QPoint(1, 14);
        g.drawPolygon(lid);
    }
}

void book(QPainter& g, bool open) {
    g.setPen(QColor(30, 60, 120));
    if (open) {
        g.setBrush(QColor(235, 240, 255));
        g.drawRect(1, 3, 6, 10);
        g.drawRect(8, 3, 6, 10);
        g.drawLine(3, 6, 5, 6);
        g.drawLine(10, 6, 12, 6);
    } else {
        g.setBrush(QColor(60, 100, 190));
        g.drawRect(3, 1, 10, 13);
        g.setPen(Qt::white);
        g.drawLine(5, 4, 11, 4);
    }
}

void box(QPainter& g, bool ticked) {
    g.setPen(QColor(60, 60, 60));
    g.setBrush(Qt::white);
    g.drawRect(2, 2, 11, 11);
    if (ticked) {
        g.setPen(QPen(QColor(0, 130, 0), 2));
        // The two strokes of the tick meet at 7, 11.
        g.drawLine(4, 8, 7, 11);
        g.drawLine(7, 11, 12, 4);
    }
}

void sheet(QPainter& g) {
    g.setPen(QColor(80, 80, 80));
    g.setBrush(Qt::white);
    g.drawRect(3, 1, 9, 13);
    g.setPen(QPen(QColor(0, 140, 0), 2));
    // The plus sign crosses at 11, 12, over the lower right corner of the page, so it has to be
    // drawn after it.
    g.drawLine(11, 9, 11, 15);
    g.drawLine(8, 12, 14, 12);
}

// A page with an arrow leaving it (check out) or going into it (check in): commands, not boxes.
void pageWithArrow(QPainter& g, bool out) {
    g.setPen(QColor(80, 80, 80));
    g.setBrush(Qt::white);
    g.drawRect(1, 1, 8, 13);
    g.drawLine(3, 4, 7, 4);
    g.drawLine(3, 6, 7, 6);
    const QColor colour = out ? QColor(0, 130, 0) : QColor(30, 80, 190);
    g.setPen(QPen(colour, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    // The head's strokes start three pixels behind the tip, on the side of the tail: going out,
    // the shaft runs from 6 to 15 and the head starts at 12; coming in, it runs from 15 to 6 and
    // the head starts at 9.
    const int tip = out ? 15 : 6, tail = out ? 6 : 15, back = out ? -3 : 3;
    g.drawLine(tail, 10, tip, 10);
    g.drawLine(tip + back, 7, tip, 10);
    g.drawLine(tip + back, 13, tip, 10);
}

void cross(QPainter& g) {
    g.setPen(QPen(QColor(190, 30, 30), 2));
    g.drawLine(4, 4, 12, 12);
    g.drawLine(12, 4, 4, 12);
}

void dots(QPainter& g) {
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(40, 40, 40));
    // Three dots of radius 1, four pixels apart, below the box drawn next.
    for (int x : {3, 7, 11}) g.drawEllipse(QPoint(x, 11), 1, 1);
    g.setPen(QColor(150, 110, 20));
    g.setBrush(QColor(240, 200, 80));
    g.drawRect(2, 2, 11, 6);
}

}  // namespace

QIcon icon(const std::string& name) {
    static QHash<QString, QIcon> cache;
    const QString key = QString::fromStdString(name);
    // Unknown names are found here as well, since their empty icon is stored too.
    if (auto it = cache.find(key); it != cache.end()) return *it;
    QPixmap p = canvas();
    {
        // The inner block ends the painter before the pixmap is copied into a QIcon; a pixmap
        // should not be copied while it is being painted on.
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing, false);
        if (name == "folder")
            folder(g, false);
        else if (name == "folder-open" || name == "open")
            folder(g, true);
        else if (name == "book")
            book(g, false);
        else if (name == "book-open")
            book(g, true);
        else if (name == "checked")
            box(g, true);
        else if (name == "unchecked")
            box(g, false);
        else if (name == "check-out")
            pageWithArrow(g, true);
        else if (name == "check-in")
            pageWithArrow(g, false);
        else if (name == "new")
            sheet(g);
        else if (name == "delete")
            cross(g);
        else if (name == "browse")
            dots(g);
        else
            return cache[key] = QIcon();
    }
    return cache[key] = QIcon(p);
}

}  // namespace qel::qt
