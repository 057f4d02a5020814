#include "qt/renderer.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <iostream>
#include <limits>
#include <utility>

#include "qt/icons.h"
#include "qt/models.h"
#include "qt/shown_text.h"
#include "toolkit/common_dialog.h"
#include "toolkit/grid.h"
#include "toolkit/image_combo.h"
#include "toolkit/image_list.h"
#include "toolkit/list_view.h"
#include "toolkit/tab_strip.h"
#include "toolkit/tree_view.h"

namespace qel::qt {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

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
QString plainCaption(const std::string& caption) {
    QString s = q(caption);
    s.replace("&&", QChar(0x1));
    s.remove('&');
    s.replace(QChar(0x1), "&");
    return s;
}

QColor toQColor(Color c, const QPalette& palette) {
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

// The key code of the runtime for a Qt key, for KeyDown handlers.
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
            return qtKey >= 0x20 && qtKey < 0x7F ? qtKey : 0;
    }
}

// Subscribes to a control for as long as the widget lives, and deletes the widget when the
// control goes away first.
class Binding : public QObject {
  public:
    Binding(Control& c, QWidget* w, std::function<void(Prop)> apply)
        : QObject(w), control_(&c), widget_(w), alive_(std::make_shared<bool>(true)) {
        id_ = c.subscribe([this, apply = std::move(apply)](Control&, Prop p) {
            if (p == Prop::Destroyed) {
                *alive_ = false;
                control_ = nullptr;
                if (widget_) delete widget_.data();
                return;
            }
            apply(p);
        });
    }
    ~Binding() override {
        if (control_) control_->unsubscribe(id_);
    }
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
            if (c.hasFocus()) w->setFocus(Qt::OtherFocusReason);
            break;
        default:
            break;
    }
}

void applyAllCommon(Control& c, QWidget* w) {
    for (Prop p : {Prop::Geometry, Prop::Enabled, Prop::Visible, Prop::ToolTip})
        applyCommon(c, w, p);
}

Binding* bind(Control& c, QWidget* w, std::function<void(Prop)> apply) {
    auto* b = new Binding(c, w, [&c, w, apply = std::move(apply)](Prop p) {
        applyCommon(c, w, p);
        if (apply) apply(p);
    });
    applyAllCommon(c, w);
    return b;
}

// ---- One function per control kind ----

QWidget* renderTextBox(TextBox& t, QWidget* parent) {
    QWidget* w;
    std::function<void()> setText;
    if (t.multiLine()) {
        // The editor shows every line end as its own break; the control keeps the bytes.
        auto* e = new QPlainTextEdit(parent);
        w = e;
        setText = [e, &t] {
            QString shown = shownText(t.text());
            if (e->toPlainText() != shown) e->setPlainText(shown);
        };
    } else {
        auto* e = new QLineEdit(parent);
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
        QObject::connect(plain, &QPlainTextEdit::textChanged, plain, [b, plain, &t] {
            const QString now = plain->toPlainText();
            if (now == shownText(t.text())) return;
            b->fromWidget([&] { t.type(editedText(t.text(), now)); });
        });
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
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
    w->setAutoDefault(false);
    auto apply = [&c, w](Prop p) {
        if (p == Prop::Caption) w->setText(c.picture().empty() ? q(c.caption()) : QString());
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
            int row = c.selectedItem() ? c.selectedItem()->index() - 1 : -1;
            if (w->currentIndex() != row) w->setCurrentIndex(row);
        }
    };
    b = bind(c, w, apply);
    w->setModel(new ComboModel(c, b->alive(), w));
    apply(Prop::Selection);
    QObject::connect(w, QOverload<int>::of(&QComboBox::activated), w, [b, &c](int row) {
        if (row < 0 || row >= c.comboItems().count()) return;
        std::string key = c.comboItems().item(row + 1).key();
        b->fromWidget([&] { c.pick(key); });
    });
    return w;
}

// Key presses of a view go to the control's KeyDown.
class KeyFilter : public QObject {
  public:
    KeyFilter(QObject* parent, std::function<void(int)> onKey)
        : QObject(parent), onKey_(std::move(onKey)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            int code = keyCodeOf(static_cast<QKeyEvent*>(e)->key());
            if (code) onKey_(code);
        }
        return false;
    }

  private:
    std::function<void(int)> onKey_;
};

// Tells a widget's own show and hide events.
class ShowFilter : public QObject {
  public:
    ShowFilter(QObject* parent, std::function<void(bool)> onShow)
        : QObject(parent), onShow_(std::move(onShow)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) onShow_(true);
        if (e->type() == QEvent::Hide) onShow_(false);
        return false;
    }

  private:
    std::function<void(bool)> onShow_;
};

QWidget* renderListView(ListView& l, QWidget* parent) {
    auto* w = new QTreeView(parent);
    w->setRootIsDecorated(false);
    w->setUniformRowHeights(true);
    w->setSelectionBehavior(QAbstractItemView::SelectRows);
    w->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Binding* b = nullptr;
    auto* holder = new QObject(w);
    auto model = std::make_shared<ListModel*>(nullptr);
    auto apply = [&l, w, model](Prop p) {
        if (p == Prop::BackColor) applyBack(w->viewport(), l.backColor(), QPalette::Base);
        if ((p == Prop::Selection || p == Prop::Items) && *model) {
            ListItem* s = l.selectedItem();
            QModelIndex i = s ? (*model)->index(s->index() - 1, 0) : QModelIndex();
            if (w->currentIndex() != i) w->setCurrentIndex(i);
        }
    };
    b = bind(l, w, apply);
    *model = new ListModel(l, b->alive(), w);
    w->setModel(*model);
    (void)holder;
    for (int i = 1; i <= l.columnHeaders().count(); ++i)
        w->setColumnWidth(i - 1, px(l.columnHeaders().item(i).width()));
    apply(Prop::BackColor);
    apply(Prop::Selection);
    QObject::connect(w, &QTreeView::clicked, w, [b, &l, model](const QModelIndex& i) {
        if (!i.isValid()) return;
        std::string key = (*model)->itemAt(i).key();
        if (!key.empty()) b->fromWidget([&] { l.clickItem(key); });
    });
    QObject::connect(w, &QTreeView::doubleClicked, w,
                     [b, &l](const QModelIndex&) { b->fromWidget([&] { l.dblClick(); }); });
    w->installEventFilter(
        new KeyFilter(w, [b, &l](int code) { b->fromWidget([&] { l.keyDown(code); }); }));
    return w;
}

// A row of a tree shown in a list: indented by its depth, then the expand/collapse arrow of a
// node with children, then the node's icon and text.
class TreeRowDelegate : public QStyledItemDelegate {
  public:
    static constexpr int kIndent = 16;  // pixels a level, and the width of the arrow's box
    using QStyledItemDelegate::QStyledItemDelegate;

    static QRect arrowRect(const QRect& row, int depth) {
        return {row.left() + depth * kIndent, row.top(), kIndent, row.height()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int depth = index.data(TreeModel::DepthRole).toInt();
        if (index.data(TreeModel::HasChildrenRole).toBool()) {
            QStyleOption branch;
            branch.initFrom(option.widget);
            branch.rect = arrowRect(option.rect, depth);
            branch.state = QStyle::State_Children | (option.state & QStyle::State_Enabled);
            if (index.data(TreeModel::ExpandedRole).toBool()) branch.state |= QStyle::State_Open;
            QStyle* style = option.widget ? option.widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, painter, option.widget);
        }
        QStyleOptionViewItem item(option);
        item.rect.setLeft(option.rect.left() + (depth + 1) * kIndent);
        QStyledItemDelegate::paint(painter, item, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += (index.data(TreeModel::DepthRole).toInt() + 1) * kIndent;
        return size;
    }
};

// The tree view's widget: a list of the visible rows (see TreeModel), so that showing a tree
// of 100,000 open nodes lays out only what fits on screen. A click on a row's arrow, and the
// Left and Right keys, open and close the node; other clicks go to the list as usual.
class TreeRowsView : public QListView {
  public:
    TreeRowsView(QWidget* parent) : QListView(parent) {
        setUniformItemSizes(true);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setItemDelegate(new TreeRowDelegate(this));
    }
    TreeModel* treeModel() const { return static_cast<TreeModel*>(model()); }
    // The person opens or closes a node.
    std::function<void(Node&)> onToggle;
    // The person moves to another node with the keyboard.
    std::function<void(Node&)> onKeyMove;

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        pressedArrow_ = arrowAt(e->position().toPoint());
        if (pressedArrow_) return toggle(*pressedArrow_);
        QListView::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The release of a press on an arrow is no click on the row.
        if (std::exchange(pressedArrow_, nullptr)) return;
        QListView::mouseReleaseEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // The second press of a double-click on an arrow toggles again, as a second click would.
        if (Node* n = arrowAt(e->position().toPoint())) {
            pressedArrow_ = n;
            return toggle(*n);
        }
        QListView::mouseDoubleClickEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Whatever key moves the current row selects that node, as a click on it would.
        const QModelIndex before = currentIndex();
        struct Moved {
            TreeRowsView& v;
            const QModelIndex& before;
            ~Moved() {
                Node* to = v.treeModel() ? v.treeModel()->nodeAt(v.currentIndex()) : nullptr;
                if (to && v.currentIndex() != before && v.onKeyMove) v.onKeyMove(*to);
            }
        } moved{*this, before};
        const bool right = e->key() == Qt::Key_Right, left = e->key() == Qt::Key_Left;
        Node* n = treeModel() ? treeModel()->nodeAt(currentIndex()) : nullptr;
        if (!n || (!right && !left)) return QListView::keyPressEvent(e);
        // Right opens a closed node or goes to its first child; Left closes an open node or
        // goes to the parent.
        if (n->children() && n->expanded() != right)
            toggle(*n);
        else if (Node* to = right ? n->child() : n->parent())
            setCurrentIndex(treeModel()->indexOf(to));
        e->accept();
    }

  private:
    Node* arrowAt(const QPoint& pos) const {
        QModelIndex i = indexAt(pos);
        Node* n = treeModel() ? treeModel()->nodeAt(i) : nullptr;
        if (!n || !n->children()) return nullptr;
        return TreeRowDelegate::arrowRect(visualRect(i), TreeModel::depthOf(n)).contains(pos)
                   ? n
                   : nullptr;
    }
    void toggle(Node& n) {
        if (onToggle) onToggle(n);
    }
    Node* pressedArrow_ = nullptr;
};

QWidget* renderTreeView(TreeView& t, QWidget* parent) {
    auto* w = new TreeRowsView(parent);
    Binding* b = nullptr;
    auto model = std::make_shared<TreeModel*>(nullptr);
    // The view's current row follows the toolkit's selection, and none when the selected node
    // is not shown.
    auto syncSelection = [&t, w, model] {
        QModelIndex i = (*model)->indexOf(t.selectedItem());
        if (w->currentIndex() != i)
            w->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    };
    auto apply = [&t, w, model, syncSelection](Prop p) {
        // Items is raised after every node change and needs nothing here: the model follows.
        if ((p != Prop::Selection && p != Prop::Other) || !*model || (*model)->dormant()) return;
        if (p == Prop::Selection) syncSelection();
        // ensureVisible has opened the ancestors already.
        if (p == Prop::Other && t.scrolledTo()) w->scrollTo((*model)->indexOf(t.scrolledTo()));
    };
    b = bind(t, w, apply);
    *model = new TreeModel(t, b->alive(), w);
    w->setModel(*model);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(*model, signal, w, syncSelection);
    // A hidden view's model sleeps: refilling a tree of 100,000 nodes behind a hidden window
    // (the picker between two uses) costs nothing here; showing builds the rows once.
    w->installEventFilter(new ShowFilter(w, [&t, w, model, syncSelection](bool shown) {
        (*model)->setDormant(!shown);
        if (!shown) return;
        syncSelection();
        if (t.scrolledTo()) w->scrollTo((*model)->indexOf(t.scrolledTo()));
    }));
    w->onToggle = [b](Node& n) { b->fromWidget([&] { n.setExpanded(!n.expanded()); }); };
    w->onKeyMove = [b, &t](Node& n) {
        std::string key = n.key();
        b->fromWidget([&] { t.clickNode(key); });
    };
    QObject::connect(w, &QListView::clicked, w, [b, &t, model](const QModelIndex& i) {
        if (Node* n = (*model)->nodeAt(i)) {
            std::string key = n->key();
            b->fromWidget([&] { t.clickNode(key); });
        }
    });
    QObject::connect(w, &QListView::doubleClicked, w, [b, &t, model](const QModelIndex& i) {
        if (Node* n = (*model)->nodeAt(i)) {
            std::string key = n->key();
            b->fromWidget([&] {
                t.clickNode(key);
                t.dblClick();
            });
        }
    });
    return w;
}

QWidget* renderTabStrip(TabStrip& t, QWidget* parent) {
    auto* w = new QTabBar(parent);
    w->setDrawBase(true);
    w->setExpanding(false);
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

QWidget* renderGrid(Grid& g, QWidget* parent) {
    auto* w = new QTableView(parent);
    w->verticalHeader()->hide();
    w->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                       QAbstractItemView::AnyKeyPressed);
    Binding* b = bind(g, w, {});
    auto* model = new GridModel(g, b->alive(), w);
    w->setModel(model);
    auto widths = [&g, w] {
        for (int c = 0; c < g.cols(); ++c) w->setColumnWidth(c, std::max(20, px(g.colWidth(c))));
    };
    widths();
    QObject::connect(model, &QAbstractItemModel::modelReset, w, widths);
    return w;
}

QWidget* renderStatusBar(StatusBar& s, QWidget* parent) {
    auto* w = new QStatusBar(parent);
    w->setSizeGripEnabled(false);
    // Panel styles: 0 text, 1 Caps Lock, 2 Num Lock, 5 the time, 6 the date.
    std::vector<std::pair<QLabel*, int>> clocks;
    for (const StatusBar::Panel& panel : s.panels()) {
        QString text = q(panel.text);
        if (panel.style == 1) text = "CAPS";
        if (panel.style == 2) text = "NUM";
        auto* label = new QLabel(text, w);
        w->addPermanentWidget(label, panel.style == 0 ? 1 : 0);
        if (panel.style == 5 || panel.style == 6) clocks.emplace_back(label, panel.style);
    }
    if (!clocks.empty()) {
        auto tick = [clocks] {
            const QDateTime now = QDateTime::currentDateTime();
            for (auto [label, style] : clocks)
                label->setText(style == 5 ? QLocale().toString(now.time(), QLocale::ShortFormat)
                                          : QLocale().toString(now.date(), QLocale::ShortFormat));
        };
        tick();
        auto* timer = new QTimer(w);
        QObject::connect(timer, &QTimer::timeout, w, tick);
        timer->start(30000);
    }
    bind(s, w, {});
    return w;
}

// ---- Forms ----

class FormWindow : public QDialog {
  public:
    FormWindow(Form& form, QWidget* owner)
        : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
          form_(form) {
        setObjectName(q(form.name()));
        for (Control* child : form.children()) qt::render(*child, this);
        binding_ = new Binding(form, this, [this](Prop p) { apply(p); });
        for (Prop p : {Prop::Caption, Prop::Geometry, Prop::BackColor}) apply(p);
    }

    // The minimum tracking size comes from the form's size query, asked when it is shown.
    void updateMinimum() {
        MinMaxInfo info = form_.querySize();
        if (info.v[6] > 0 || info.v[7] > 0) setMinimumSize(info.v[6], info.v[7]);
        if (info.v[8] > 0 && info.v[9] > 0 && info.v[8] < 10000 && info.v[9] < 10000)
            setMaximumSize(info.v[8], info.v[9]);
    }

  protected:
    void showEvent(QShowEvent* e) override {
        updateMinimum();
        QDialog::showEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QDialog::resizeEvent(e);
        if (syncing_) return;
        syncing_ = true;
        binding_->fromWidget([&] { form_.resizeByPerson(twips(width()), twips(height())); });
        syncing_ = false;
    }
    void moveEvent(QMoveEvent* e) override {
        QDialog::moveEvent(e);
        if (syncing_) return;
        syncing_ = true;
        binding_->fromWidget(
            [&] { form_.move(twips(x()), twips(y()), form_.width(), form_.height()); });
        syncing_ = false;
    }
    void closeEvent(QCloseEvent* e) override {
        // The form decides: its close request may unload it, which hides this window.
        e->ignore();
        binding_->fromWidget([&] { form_.requestClose(); });
        if (!form_.visible()) QDialog::hide();
    }
    void reject() override {
        binding_->fromWidget([&] { form_.pressEscape(); });
        if (!form_.visible()) QDialog::hide();
    }

  private:
    void apply(Prop p) {
        switch (p) {
            case Prop::Caption:
                setWindowTitle(q(form_.caption()));
                break;
            case Prop::Geometry:
                if (!syncing_) {
                    syncing_ = true;
                    move(px(form_.left()), px(form_.top()));
                    resize(px(form_.width()), px(form_.height()));
                    syncing_ = false;
                }
                break;
            case Prop::Visible:
                if (!form_.visible() && isVisible()) QDialog::hide();
                break;
            case Prop::BackColor:
                applyBack(this, form_.backColor(), QPalette::Window);
                break;
            default:
                break;
        }
    }

    Form& form_;
    Binding* binding_;
    bool syncing_ = false;
};

// The user control that hosts the panel: the host sizes it, and the control follows.
class HostWidget : public QWidget {
  public:
    HostWidget(UserControl& uc, QWidget* parent) : QWidget(parent), uc_(uc) {
        for (Control* child : uc.children()) qt::render(*child, this);
        binding_ = new Binding(uc, this, [](Prop) {});
        setMinimumSize(200, 150);
    }
    QSize sizeHint() const override { return {px(uc_.width()), px(uc_.height())}; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        binding_->fromWidget([&] { uc_.move(0, 0, twips(width()), twips(height())); });
    }

  private:
    UserControl& uc_;
    Binding* binding_;
};

QHash<Form*, QPointer<FormWindow>>& windows() {
    static QHash<Form*, QPointer<FormWindow>> map;
    return map;
}

}  // namespace

QWidget* render(Control& c, QWidget* parent) {
    QWidget* w = nullptr;
    if (auto* uc = dynamic_cast<UserControl*>(&c)) return new HostWidget(*uc, parent);
    if (auto* f = dynamic_cast<Form*>(&c)) return windowFor(*f, parent);
    if (auto* t = dynamic_cast<TextBox*>(&c))
        w = renderTextBox(*t, parent);
    else if (auto* l = dynamic_cast<Label*>(&c))
        w = renderLabel(*l, parent);
    else if (auto* b = dynamic_cast<CommandButton*>(&c))
        w = renderButton(*b, parent);
    else if (auto* x = dynamic_cast<CheckBox*>(&c))
        w = renderCheckBox(*x, parent);
    else if (auto* n = dynamic_cast<NumericBox*>(&c))
        w = renderNumericBox(*n, parent);
    else if (auto* cb = dynamic_cast<ImageCombo*>(&c))
        w = renderCombo(*cb, parent);
    else if (auto* lv = dynamic_cast<ListView*>(&c))
        w = renderListView(*lv, parent);
    else if (auto* tv = dynamic_cast<TreeView*>(&c))
        w = renderTreeView(*tv, parent);
    else if (auto* ts = dynamic_cast<TabStrip*>(&c))
        w = renderTabStrip(*ts, parent);
    else if (auto* g = dynamic_cast<Grid*>(&c))
        w = renderGrid(*g, parent);
    else if (auto* s = dynamic_cast<StatusBar*>(&c))
        w = renderStatusBar(*s, parent);
    else if (auto* ct = dynamic_cast<Container*>(&c))
        w = renderContainer(*ct, parent);
    // Dialog objects, image lists and window hooks have no widget of their own.
    if (w) w->setObjectName(q(c.name()));
    return w;
}

QDialog* windowFor(Form& form, QWidget* owner) {
    QPointer<FormWindow>& slot = windows()[&form];
    if (!slot) {
        slot = new FormWindow(form, owner);
        slot->setAttribute(Qt::WA_DeleteOnClose, false);
        Form* key = &form;
        QObject::connect(slot.data(), &QObject::destroyed, [key] { windows().remove(key); });
    }
    return slot;
}

void forgetWindow(Form& form) {
    // Take the window out of the map first: deleting it removes its entry as well.
    QPointer<FormWindow> window = windows().take(&form);
    delete window.data();
}

}  // namespace qel::qt
