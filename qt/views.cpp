#include "qt/views.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "qt/binding.h"
#include "qt/models.h"
#include "qt/renderer.h"

namespace qel::qt {

namespace {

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

class TreeRowsView;

// A row of a tree shown in a list: indented by its depth, then the expand/collapse arrow of a
// node with children, then the node's icon and text.
class TreeRowDelegate : public QStyledItemDelegate {
  public:
    static constexpr int kIndent = 16;  // pixels a level, and the width of the arrow's box
    explicit TreeRowDelegate(TreeRowsView* view);

    static QRect arrowRect(const QRect& row, int depth) {
        return {row.left() + depth * kIndent, row.top(), kIndent, row.height()};
    }
    // Where the icon and its margins go in a row: the style lays out the icon first, then the
    // text to the right of this cell.
    static QRect imageCell(const QRect& row, int depth, int iconWidth, const QWidget* view) {
        const QStyle* style = view ? view->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        return {row.left() + (depth + 1) * kIndent, row.top(), iconWidth + 2 * margin,
                row.height()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += (index.data(TreeModel::DepthRole).toInt() + 1) * kIndent;
        return size;
    }

  private:
    TreeRowsView* view_;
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

    // After a batch that changed only pictures: repaints the icons of the shown rows, and the
    // whole row where the icon's coming, going or changing size moves the text (or where that
    // is not known). Laying out and drawing a row's text costs most of its painting.
    void updateShownImages() {
        const QRect area = viewport()->rect();
        QModelIndex i = indexAt(area.topLeft());
        if (!i.isValid()) {
            viewport()->update();
            return;
        }
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        if (!iconsLeftOfText(option)) {
            viewport()->update();
            return;
        }
        QRegion dirty;
        for (; i.isValid(); i = model()->index(i.row() + 1, 0)) {
            const QRect row = visualRect(i);
            if (row.top() > area.bottom()) break;
            const Node* n = treeModel()->nodeAt(i);
            const auto painted = iconPainted_.find(n);
            const int width = shownIconWidth(i.data(Qt::DecorationRole).value<QIcon>(), option);
            const bool keepsPlace =
                width > 0 && painted != iconPainted_.end() && painted->second == width;
            dirty += keepsPlace
                         ? TreeRowDelegate::imageCell(row, TreeModel::depthOf(n), width, this)
                         : row;
        }
        viewport()->update(dirty);
    }
    // The cells of imageCell hold the icons: left to right, each icon before its text.
    static bool iconsLeftOfText(const QStyleOptionViewItem& option) {
        return option.direction == Qt::LeftToRight &&
               option.decorationPosition == QStyleOptionViewItem::Left;
    }
    // The width an icon is drawn at in a row (0 for none), as the item delegate sizes it.
    static int shownIconWidth(const QIcon& icon, const QStyleOptionViewItem& option) {
        if (icon.isNull()) return 0;
        return std::min(option.decorationSize.width(),
                        icon.actualSize(option.decorationSize).width());
    }
    // The part of the viewport being painted, while it is.
    const QRegion* painting() const { return painting_; }
    // The width of the icon a node's row was last painted with (0 for none).
    void notePainted(const Node* n, int iconWidth) {
        // Only the rows on screen matter; forgetting the others costs a whole-row repaint.
        if (iconPainted_.size() >= kPaintedKept) iconPainted_.clear();
        iconPainted_[n] = iconWidth;
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        const QRegion region = e->region();
        painting_ = &region;
        QListView::paintEvent(e);
        painting_ = nullptr;
    }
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
    const QRegion* painting_ = nullptr;
    static constexpr size_t kPaintedKept = 4096;
    std::unordered_map<const Node*, int> iconPainted_;
};

TreeRowDelegate::TreeRowDelegate(TreeRowsView* view) : QStyledItemDelegate(view), view_(view) {}

void TreeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const int depth = index.data(TreeModel::DepthRole).toInt();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    if (index.data(TreeModel::HasChildrenRole).toBool()) {
        QStyleOption branch;
        branch.initFrom(option.widget);
        branch.rect = arrowRect(option.rect, depth);
        branch.state = QStyle::State_Children | (option.state & QStyle::State_Enabled);
        if (index.data(TreeModel::ExpandedRole).toBool()) branch.state |= QStyle::State_Open;
        style->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, painter, option.widget);
    }
    QStyleOptionViewItem item(option);
    item.rect.setLeft(option.rect.left() + (depth + 1) * kIndent);
    initStyleOption(&item, index);
    const bool icon = (item.features & QStyleOptionViewItem::HasDecoration) && !item.icon.isNull();
    TreeRowsView* view = option.widget == view_ ? view_ : nullptr;
    if (view && view->painting() && icon && TreeRowsView::iconsLeftOfText(item)) {
        // Where only the icon is painted over (a batch of ticks), the text is left out: it lies
        // outside the painted part, and laying it out is most of a row's cost. A selected,
        // current or hovered row is drawn whole, its frame and highlight following its text.
        const QRect cell = imageCell(option.rect, depth, item.decorationSize.width(), view);
        const QRect text(cell.right() + 1, option.rect.top(),
                         std::max(0, option.rect.right() - cell.right()), option.rect.height());
        const auto whole =
            QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver;
        if (!(item.state & whole) && !view->painting()->intersects(text)) {
            item.text.clear();
            item.features &= ~QStyleOptionViewItem::HasDisplay;
        }
    }
    if (view)
        view->notePainted(view->treeModel()->nodeAt(index), icon ? item.decorationSize.width() : 0);
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, option.widget);
}

// Sizes the view's columns to their contents after every change of its rows, once per batch of
// changes (a list is filled item by item).
void fitColumnsToContents(QTreeView* w) {
    auto pending = std::make_shared<bool>(false);
    auto fit = [w, pending] {
        if (*pending) return;
        *pending = true;
        QTimer::singleShot(0, w, [w, pending] {
            *pending = false;
            w->header()->resizeSections(QHeaderView::ResizeToContents);
        });
    };
    QAbstractItemModel* m = w->model();
    QObject::connect(m, &QAbstractItemModel::modelReset, w, fit);
    QObject::connect(m, &QAbstractItemModel::layoutChanged, w, fit);
    QObject::connect(m, &QAbstractItemModel::rowsInserted, w, fit);
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, w, fit);
    QObject::connect(m, &QAbstractItemModel::dataChanged, w, fit);
    fit();
}

}  // namespace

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
    if (l.columnsFitContents()) fitColumnsToContents(w);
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
        if ((p != Prop::Selection && p != Prop::Other) || !*model || (*model)->dormant()) return;
        if (p == Prop::Selection) syncSelection();
        // ensureVisible has opened the ancestors already.
        if (p == Prop::Other && t.scrolledTo()) w->scrollTo((*model)->indexOf(t.scrolledTo()));
    };
    // Items is raised after every node change and needs nothing here: the model follows.
    b = bind(t, w, apply, /*passItems=*/false);
    *model = new TreeModel(t, b->alive(), w);
    (*model)->onAllRowsChanged = [w](bool imagesOnly) {
        if (imagesOnly)
            w->updateShownImages();
        else
            w->viewport()->update();
    };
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

}  // namespace qel::qt
