/*
 * Puts the toolkit's combo, list view, tree view and grid behind Qt's model interface. A change in
 * a collection reaches its model through a subscription and becomes a row signal or a reset; the
 * view then calls back into data(), which reads the live item. The toolkit counts items and grid
 * rows from 1 or keeps row 0 as a header, so the models add 1 to Qt's row. The tree model alone
 * keeps rows of its own: raw node pointers that are right only while it is subscribed, which is
 * why it drops them when it goes dormant. The shared alive flag decides whether a destructor may
 * still reach its collection to unsubscribe.
 */
#include "qt/models.h"

#include <QBrush>
#include <QIcon>

#include <algorithm>

#include "qt/icons.h"

namespace qel::qt {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

// ---- Combo ----

ComboModel::ComboModel(ImageCombo& combo, Alive alive, QObject* parent)
    : Followed<QAbstractListModel>(parent),
      combo_(combo),
      follower_(combo.comboItems(), *this, 1, std::move(alive)) {}

int ComboModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : combo_.comboItems().count();
}

// Images are not served here: any role but the text ones gets an empty value.
QVariant ComboModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const ComboItem& item = combo_.comboItems().item(index.row() + 1);
    if (role == Qt::DisplayRole || role == Qt::EditRole) return q(item.text());
    return {};
}

// ---- List view ----

ListModel::ListModel(ListView& list, Alive alive, QObject* parent)
    : Followed<QAbstractTableModel>(parent),
      list_(list),
      alive_(alive),
      items_(list.listItems(), *this, std::max(1, list.columnHeaders().count()), alive) {
    // A change to the headers can change columnCount(), so the whole model resets. The follower
    // learns the new count inside the reset, since it uses it to span a changed row from the first
    // column to the last. The count never drops below 1, so a list without headers still shows its
    // items' own text.
    columnsId_ = list.columnHeaders().subscribe([this](const ItemChange&) {
        beginResetModel();
        items_.setColumns(std::max(1, list_.columnHeaders().count()));
        endResetModel();
    });
}

// Only the header subscription ends here; items_ ends its own in its destructor, under the same
// flag.
ListModel::~ListModel() {
    if (*alive_) list_.columnHeaders().unsubscribe(columnsId_);
}

int ListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : list_.listItems().count();
}

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : std::max(1, list_.columnHeaders().count());
}

// Does no check of its own: the index must be valid and its row within the list.
ListItem& ListModel::itemAt(const QModelIndex& index) const {
    return list_.listItems().item(index.row() + 1);
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const ListItem& item = itemAt(index);
    if (role == Qt::DisplayRole) {
        if (index.column() == 0) return q(item.text());
        // Column 0 is the item's text, so column 1 is sub item 1 and needs no shift. An Error from
        // the lookup leaves the cell blank instead of passing an exception up through Qt's
        // painting.
        try {
            return q(item.subItemView(index.column()));
        } catch (const Error&) {
            return {};
        }
    }
    if (role == Qt::CheckStateRole && index.column() == 0 && list_.checkboxes())
        return item.checked() ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0) return false;
    ListItem& item = itemAt(index);
    // Only a full check counts as wanted; Qt's partial state is taken as unchecked.
    bool wanted = value.toInt() == Qt::Checked;
    // check() is given the key but not the state wanted, so it is called only when the two states
    // differ. A request for the state the item already has still counts as handled and returns
    // true.
    if (wanted != item.checked()) list_.check(item.key());
    return true;
}

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // columnCount() reports one column even with no headers, so section 0 can come in with nothing
    // to look up.
    if (section < list_.columnHeaders().count())
        return q(list_.columnHeaders().item(section + 1).text());
    return {};
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0 && list_.checkboxes()) f |= Qt::ItemIsUserCheckable;
    return f;
}

// ---- Tree view ----

namespace {
// Lookups that scan the rows before the model builds its hash: a scan of 100,000 pointers
// costs about as much as a few dozen hash entries, so a handful of lookups (the selection,
// one insert) never pays for the hash, while a bulk change pays for it once.
constexpr int kScansBeforeIndex = 32;
}  // namespace

TreeModel::TreeModel(TreeView& tree, Alive alive, QObject* parent)
    : QAbstractListModel(parent), tree_(tree), alive_(std::move(alive)) {}

TreeModel::~TreeModel() {
    // id_ is 0 while the model is dormant, when there is no subscription to end.
    if (*alive_ && id_) tree_.nodes().unsubscribe(id_);
}

// A removal comes in two steps. Removing arrives while the node is still linked, so its rows can
// be measured and taken out; Removed arrives once the parent's child count has dropped, so only
// then can the parent be seen to have no children left.
void TreeModel::follow(const NodeChange& c) {
    switch (c.kind) {
        case ItemChange::Kind::Inserted:
            inserted(c.node);
            break;
        case ItemChange::Kind::Removing:
            removing(c.node);
            break;
        case ItemChange::Kind::Removed:
            // The parent's arrow goes with its last child.
            if (c.parent && c.parent->children() == 0) {
                if (int row = rowOf(c.parent); row >= 0) Q_EMIT dataChanged(index(row), index(row));
            }
            break;
        case ItemChange::Kind::Changed:
            // A batch of value changes ends with no node: every row may show something new,
            // unless the batch changed only tags, which no row shows.
            if (!c.node) {
                // A batch that changed tags alone leaves shown at 0 and repaints nothing. Text and
                // images together are not imagesOnly, so the row's text is refreshed as well.
                const unsigned shown = c.values & (NodeChange::Text | NodeChange::Images);
                if (!shown) break;
                const bool imagesOnly = shown == NodeChange::Images;
                if (onAllRowsChanged)
                    onAllRowsChanged(imagesOnly);
                else if (!rows_.empty())
                    Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1),
                                       imagesOnly ? QList<int>{Qt::DecorationRole} : QList<int>{});
                break;
            }
            changed(c.node);
            break;
        case ItemChange::Kind::Reset:
            rebuild();
            break;
    }
}

// The model is made dormant, so the first setDormant(false) is what subscribes it and fills it.
// Once the tree is gone the call does nothing, and a repeated call with the same value must not
// subscribe twice.
void TreeModel::setDormant(bool dormant) {
    if (dormant_ == dormant || !*alive_) return;
    dormant_ = dormant;
    // Asleep, the model does not even listen: the tree then raises no row notifications at all
    // while it is refilled, and waking builds the rows afresh anyway.
    if (!dormant_) {
        id_ = tree_.nodes().subscribe([this](const NodeChange& c) { follow(c); },
                                      /*withRows=*/false);
        rebuild();
        return;
    }
    tree_.nodes().unsubscribe(id_);
    id_ = 0;
    // With no subscription left, nothing would tell the model that a node was deleted, so the row
    // pointers and the hash keyed by them must go now, inside a reset that has the view forget its
    // rows too.
    beginResetModel();
    rows_.clear();
    index_.clear();
    indexed_ = false;
    indexedBelow_ = scans_ = 0;
    endResetModel();
}

void TreeModel::rebuild() {
    beginResetModel();
    // A failed fast build returns before it touches rows_, so the old rows are still there and are
    // cleared before the slower walk in display order.
    if (!buildInAddingOrder()) {
        rows_.clear();
        // The walk goes down into an expanded node's first child; otherwise it climbs until a node
        // has a next sibling and goes on there. Climbing past the top level leaves n null and ends
        // the loop.
        for (Node* n = tree_.nodes().firstTop(); n;) {
            rows_.push_back(n);
            if (n->child() && n->expanded()) {
                n = n->child();
                continue;
            }
            while (n && !n->next()) n = n->parent();
            if (n) n = n->next();
        }
    }
    // Every hash entry may now name a wrong row. The scan count starts over too, so a few lookups
    // after a rebuild do not pay for a new hash.
    index_.clear();
    indexed_ = false;
    indexedBelow_ = scans_ = 0;
    endResetModel();
}

// Two passes: the first counts the rows of each subtree, the second places each node. Take A,
// expanded, with children B and C, and a leaf D, added as A, D, B, C. The subtree of A counts 3
// rows and the top level 4. A goes to row 0 and moves the top level's next row to 3, where D
// lands; B and C take rows 1 and 2.
bool TreeModel::buildInAddingOrder() {
    std::vector<Parent>& parents = parents_;
    // Entry 0 stands for the top level: it has no parent, is always open, takes no row itself, and
    // its first child goes to row 0.
    parents.assign(1, {-1, true, 0, 0, nullptr});
    entryOf_.clear();
    shown_.clear();
    shown_.reserve(static_cast<size_t>(tree_.nodes().count()));
    const Node* lastParent = nullptr;  // siblings often come one after another
    int lastUp = 0;
    for (Node& n : tree_.nodes()) {
        // A parent is always added before its children, so its entry is there already.
        const Node* parent = n.parent();
        if (parent != lastParent) {
            lastParent = parent;
            lastUp = parent ? entryOf_.at(parent) : 0;
        }
        const int up = lastUp;
        // The previous sibling must be the last one met under the same parent. If Y was put before
        // an existing X, X comes up first with Y as its previous while last is still null, and the
        // build gives up.
        if (n.previous() != parents[static_cast<size_t>(up)].last) return false;
        parents[static_cast<size_t>(up)].last = &n;
        const bool visible = parents[static_cast<size_t>(up)].open;
        int own = -1;
        // A hidden node with children gets an entry as well, closed and with 0 rows, because its
        // children will look it up through entryOf_.
        if (n.child()) {
            own = static_cast<int>(parents.size());
            // This may move the whole vector, so the loop indexes parents each time and holds no
            // reference into it.
            parents.push_back({up, visible && n.expanded(), visible ? 1 : 0, 0, nullptr});
            entryOf_.put(&n, own);
        } else if (visible) {
            ++parents[static_cast<size_t>(up)].rows;
        }
        if (visible) shown_.push_back({&n, up, own});
    }
    // Children's entries come after their parent's: adding up from the back gives each
    // subtree's rows.
    for (size_t e = parents.size() - 1; e > 0; --e)
        parents[static_cast<size_t>(parents[e].up)].rows += parents[e].rows;
    rows_.assign(static_cast<size_t>(parents[0].rows), nullptr);
    for (const Shown& s : shown_) {
        Parent& p = parents[static_cast<size_t>(s.parent)];
        // The parent was placed earlier in this pass, so its next already points at the right row.
        const int row = p.next;
        rows_[static_cast<size_t>(row)] = s.node;
        if (s.own < 0) {
            ++p.next;
        } else {
            Parent& own = parents[static_cast<size_t>(s.own)];
            // Leaves room for the node and all that shows under it, so the next sibling lands past
            // the subtree; the node's own children start on the row right below it.
            p.next += own.rows;
            own.next = row + 1;
        }
    }
    return true;
}

// Keeps the table at its size, so the next build of a similar tree fills it without growing again.
void TreeModel::Entries::clear() {
    if (used_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{nullptr, 0});
    used_ = 0;
}

void TreeModel::Entries::grow() {
    std::vector<Slot> old = std::move(slots_);
    // The shift and the size go together: slotOf() keeps the top 64 - shift_ bits of the product.
    // The first table has shift 58 and 64 slots, the next 57 and 128.
    shift_ = old.empty() ? 64 - 6 : shift_ - 1;
    slots_.assign(size_t{1} << (64 - shift_), Slot{nullptr, 0});
    // put() counts each entry again as it goes into the new table. It cannot call grow() from
    // here, since the old entries fill about a quarter of the doubled table.
    used_ = 0;
    for (const Slot& s : old)
        if (s.node) put(s.node, s.entry);
}

void TreeModel::Entries::put(const Node* n, int entry) {
    // At most half full.
    if (2 * (used_ + 1) > slots_.size()) grow();
    // The size is a power of two, so the mask wraps the probe from the last slot to the first. At
    // least half the slots are free, so the search for n or a free slot ends: with 64 slots, the
    // 33rd node (2 * 33 > 64) doubles the table first.
    const size_t mask = slots_.size() - 1;
    size_t i = slotOf(n);
    while (slots_[i].node && slots_[i].node != n) i = (i + 1) & mask;
    // Must come before the slot is written: putting a node again replaces its entry without being
    // counted twice.
    used_ += slots_[i].node ? 0 : 1;
    slots_[i] = {n, entry};
}

// The probe stops only at n and not at a free slot, which is why the node must be in the table.
int TreeModel::Entries::at(const Node* n) const {
    const size_t mask = slots_.size() - 1;
    size_t i = slotOf(n);
    while (slots_[i].node != n) i = (i + 1) & mask;
    return slots_[i].entry;
}

// Walks as rebuild() does but stops on climbing back to n, so the siblings of n stay out. The list
// is empty when n is collapsed or has no children.
std::vector<Node*> TreeModel::visibleBelow(const Node* n) const {
    std::vector<Node*> out;
    if (!n->expanded()) return out;
    for (Node* m = n->child(); m;) {
        out.push_back(m);
        if (m->expanded() && m->child()) {
            m = m->child();
            continue;
        }
        while (m != n && !m->next()) m = m->parent();
        if (m == n) break;
        m = m->next();
    }
    return out;
}

int TreeModel::rowsUnder(int row) const {
    // The first row past the subtree is the next sibling of the node or of its nearest
    // ancestor that has one; everything shown between lies under the node.
    const Node* after = rows_[static_cast<size_t>(row)];
    while (after && !after->next()) after = after->parent();
    // With rows A, B, C, D, where B and C lie under A, row 0 gives D's row 3, so 3 - 0 - 1 = 2
    // rows. When no sibling follows at any level, the subtree runs to the end. Only sibling and
    // parent links are read, not the expanded flag, so this also works for a node that has just
    // been collapsed.
    const int end = after ? rowOf(after->next()) : static_cast<int>(rows_.size());
    return end - row - 1;
}

void TreeModel::moved(int fromRow) { indexedBelow_ = std::min(indexedBelow_, fromRow); }

// Const for callers, though it may fill the hash. A null node gives -1.
int TreeModel::rowOf(const Node* n) const {
    if (!n || rows_.empty()) return -1;
    const int size = static_cast<int>(rows_.size());
    auto at = [&](int row) { return row >= 0 && row < size && rows_[row] == n; };
    if (!indexed_) {
        // The first 32 lookups since the last rebuild scan; the 33rd switches to the hash and
        // enters every row.
        if (++scans_ <= kScansBeforeIndex) {
            auto it = std::find(rows_.begin(), rows_.end(), n);
            return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
        }
        indexed_ = true;
        indexedBelow_ = 0;
        index_.reserve(rows_.size());
    }
    // An entry is trusted only while its row still holds the node; rows from indexedBelow_
    // on may have moved since they were entered.
    if (auto it = index_.find(n); it != index_.end() && at(it->second)) return it->second;
    // The hash covers every row and has no right entry for the node, so it is not shown.
    if (indexedBelow_ >= size) return -1;
    // Only the rows that may have moved are entered again. If row 10 of 100 is removed,
    // indexedBelow_ drops to 10; a node that was at row 50 fails the check on its old entry, rows
    // 10 to 98 are entered, and it is found at 49.
    for (int r = indexedBelow_; r < size; ++r) index_[rows_[r]] = r;
    indexedBelow_ = size;
    auto it = index_.find(n);
    return it != index_.end() && at(it->second) ? it->second : -1;
}

void TreeModel::inserted(Node* n) {
    Node* parent = n->parent();
    int parentRow = -1;
    if (parent) {
        parentRow = rowOf(parent);
        if (parentRow < 0) return;  // under a collapsed node
        // The first child gives the parent its arrow, so the parent is repainted even when it is
        // collapsed and gains no row.
        if (parent->children() == 1) Q_EMIT dataChanged(index(parentRow), index(parentRow));
        if (!parent->expanded()) return;
    }
    // Right after the previous sibling and whatever shows under it, or right after the parent.
    int row = parentRow + 1;
    // The row above the new one belongs to the deepest last shown descendant of the previous
    // sibling. With no previous sibling the node follows its parent, or takes row 0 at the top
    // level, where parentRow is -1.
    if (Node* last = n->previous()) {
        while (last->expanded() && last->lastChild()) last = last->lastChild();
        row = rowOf(last) + 1;
    }
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, n);
    // Has to precede endInsertRows(), during which a view may already ask for rows.
    moved(row);
    endInsertRows();
}

void TreeModel::removing(Node* n) {
    const int row = rowOf(n);
    if (row < 0) return;
    // Needs the node still linked, since rowsUnder() follows its siblings and parents.
    const int last = row + rowsUnder(row);
    beginRemoveRows({}, row, last);
    // Reads the leaving nodes from rows_, so it must run before they are erased there.
    if (indexed_)
        for (int r = row; r <= last; ++r) index_.erase(rows_[static_cast<size_t>(r)]);
    rows_.erase(rows_.begin() + row, rows_.begin() + last + 1);
    moved(row);
    endRemoveRows();
}

// The notification does not say what changed, so the rows themselves tell whether the node was
// shown open. Comparing that with its expanded flag finds a collapse or an expansion; any other
// change only repaints the row.
void TreeModel::changed(Node* n) {
    const int row = rowOf(n);
    if (row < 0) return;
    if (n->child()) {
        // Shown open when its first child follows it.
        const size_t next = static_cast<size_t>(row) + 1;
        const bool shownOpen = next < rows_.size() && rows_[next]->parent() == n;
        if (shownOpen && !n->expanded()) {
            const int count = rowsUnder(row);
            beginRemoveRows({}, row + 1, row + count);
            if (indexed_)
                for (int r = row + 1; r <= row + count; ++r)
                    index_.erase(rows_[static_cast<size_t>(r)]);
            rows_.erase(rows_.begin() + row + 1, rows_.begin() + row + 1 + count);
            // The node keeps its own row; only the rows after it shift.
            moved(row + 1);
            endRemoveRows();
        } else if (!shownOpen && n->expanded()) {
            std::vector<Node*> below = visibleBelow(n);
            // The node has a child and is expanded, so below holds at least one node and the range
            // is never empty.
            beginInsertRows({}, row + 1, row + static_cast<int>(below.size()));
            rows_.insert(rows_.begin() + row + 1, below.begin(), below.end());
            moved(row + 1);
            endInsertRows();
        }
    }
    Q_EMIT dataChanged(index(row), index(row));
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row >= static_cast<int>(rows_.size()))
        return {};
    return createIndex(row, 0);
}

Node* TreeModel::nodeAt(const QModelIndex& index) const {
    // Turns away an index of another model, and one kept from before the rows shrank.
    if (!index.isValid() || index.model() != this || index.row() >= rowCount()) return nullptr;
    return rows_[static_cast<size_t>(index.row())];
}

QModelIndex TreeModel::indexOf(const Node* node) const {
    const int row = rowOf(node);
    return row < 0 ? QModelIndex() : index(row);
}

int TreeModel::depthOf(const Node* n) {
    int depth = 0;
    for (const Node* p = n->parent(); p; p = p->parent()) ++depth;
    return depth;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    const Node* n = nodeAt(index);
    if (!n) return {};
    switch (role) {
        case Qt::DisplayRole:
            return q(n->text());
        case Qt::DecorationRole:
            if (tree_.imageList()) {
                int image = n->selected() ? n->selectedImage() : n->image();
                // An image number the list does not have falls through to an empty value, so the
                // row shows no picture.
                if (tree_.imageList()->contains(image))
                    return icon(tree_.imageList()->picture(image));
            }
            return {};
        case DepthRole:
            return depthOf(n);
        case HasChildrenRole:
            return n->children() > 0;
        case ExpandedRole:
            return n->expanded();
        default:
            return {};
    }
}

// ---- Grid ----

GridModel::GridModel(Grid& grid, Alive alive, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), alive_(std::move(alive)) {
    // The grid reports a property and not a cell, so a change to its items or columns resets the
    // model whole; other properties leave it alone.
    id_ = grid_.subscribe([this](Control&, Prop p) {
        if (p == Prop::Items || p == Prop::Columns) {
            beginResetModel();
            endResetModel();
        }
    });
}

GridModel::~GridModel() {
    if (*alive_) grid_.unsubscribe(id_);
}

int GridModel::rowCount(const QModelIndex& parent) const {
    // A grid with no rows at all, not even the header, would otherwise give -1.
    return parent.isValid() ? 0 : std::max(0, grid_.rows() - 1);
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : grid_.cols();
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row() + 1, col = index.column();
    // A check column answers the check state alone. Its text is held back, so the raw value does
    // not show beside the box.
    const bool check = grid_.colEditorKind(col) == Grid::Editor::Check;
    if (check) {
        if (role == Qt::CheckStateRole)
            return grid_.cellValue(row, col).toLong() == 1 ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) return q(grid_.cellText(row, col));
    if (role == Qt::TextAlignmentRole) {
        switch (grid_.colAlignment(col)) {
            case Grid::Align::Right:
                return int(Qt::AlignRight | Qt::AlignVCenter);
            case Grid::Align::Center:
                return int(Qt::AlignCenter);
            default:
                return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
    return {};
}

// Each kind of editor takes one role and refuses the others with false, in step with flags(),
// which offers check boxes and editing for the same kinds.
bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const int row = index.row() + 1, col = index.column();
    try {
        switch (grid_.colEditorKind(col)) {
            case Grid::Editor::Check:
                if (role != Qt::CheckStateRole) return false;
                // Flips the cell whatever value came in, as the request is taken to be a click on
                // the box.
                grid_.toggleCell(row, col);
                return true;
            case Grid::Editor::List:
                if (role != Qt::EditRole) return false;
                grid_.pickCell(row, col, value.toString().toStdString());
                return true;
            case Grid::Editor::Text:
            case Grid::Editor::Number:
                if (role != Qt::EditRole) return false;
                grid_.typeCell(row, col, value.toString().toStdString());
                return true;
            default:
                return false;
        }
    } catch (const Error&) {
        return false;  // the grid refused the value; the cell keeps what it held
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Horizontal) return q(grid_.colHeader(section));
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    switch (grid_.colEditorKind(index.column())) {
        case Grid::Editor::Check:
            f |= Qt::ItemIsUserCheckable;
            break;
        case Grid::Editor::None:
            break;
        // List, Text and Number cells all open an editor; a None cell can be selected but not
        // changed.
        default:
            f |= Qt::ItemIsEditable;
            break;
    }
    return f;
}

}  // namespace qel::qt
