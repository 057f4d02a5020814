#include "qt/models.h"

#include <QBrush>
#include <QIcon>

#include "qt/icons.h"

namespace qel::qt {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---- Combo ----

ComboModel::ComboModel(ImageCombo& combo, Alive alive, QObject* parent)
    : Followed<QAbstractListModel>(parent),
      combo_(combo),
      follower_(combo.comboItems(), *this, 1, std::move(alive)) {}

int ComboModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : combo_.comboItems().count();
}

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
    columnsId_ = list.columnHeaders().subscribe([this](const ItemChange&) {
        beginResetModel();
        items_.setColumns(std::max(1, list_.columnHeaders().count()));
        endResetModel();
    });
}

ListModel::~ListModel() {
    if (*alive_) list_.columnHeaders().unsubscribe(columnsId_);
}

int ListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : list_.listItems().count();
}

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : std::max(1, list_.columnHeaders().count());
}

ListItem& ListModel::itemAt(const QModelIndex& index) const {
    return list_.listItems().item(index.row() + 1);
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const ListItem& item = itemAt(index);
    if (role == Qt::DisplayRole) {
        if (index.column() == 0) return q(item.text());
        try {
            return q(item.subItem(index.column()));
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
    bool wanted = value.toInt() == Qt::Checked;
    if (wanted != item.checked()) list_.check(item.key());
    return true;
}

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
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

TreeModel::TreeModel(TreeView& tree, Alive alive, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), alive_(std::move(alive)) {
    id_ = tree_.nodes().subscribe([this](const NodeChange& c) {
        if (dormant_) {
            if (!resetPending_) {
                beginResetModel();
                resetPending_ = true;
            }
            return;
        }
        switch (c.kind) {
            case ItemChange::Kind::Inserted:
                beginInsertRows(indexOf(c.parent), c.row - 1, c.row - 1);
                endInsertRows();
                break;
            case ItemChange::Kind::Removing:
                beginRemoveRows(indexOf(c.parent), c.row - 1, c.row - 1);
                break;
            case ItemChange::Kind::Removed:
                endRemoveRows();
                break;
            case ItemChange::Kind::Changed: {
                QModelIndex i = createIndex(c.row - 1, 0, c.node);
                Q_EMIT dataChanged(i, i);
                break;
            }
            case ItemChange::Kind::Reset:
                beginResetModel();
                endResetModel();
                break;
        }
    });
}

void TreeModel::setDormant(bool dormant) {
    dormant_ = dormant;
    if (!dormant_ && resetPending_) {
        resetPending_ = false;
        endResetModel();
    }
}

TreeModel::~TreeModel() {
    if (*alive_) tree_.nodes().unsubscribe(id_);
}

int TreeModel::rowOf(const Node* n) const {
    int row = 0;
    for (const Node* p = n->previous(); p; p = p->previous()) ++row;
    return row;
}

QModelIndex TreeModel::indexOf(Node* node) const {
    if (!node) return {};
    return createIndex(rowOf(node), 0, node);
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    Node* first = parent.isValid() ? nodeAt(parent)->child() : tree_.nodes().firstTop();
    Node* n = first;
    for (int i = 0; n && i < row; ++i) n = n->next();
    return n ? createIndex(row, 0, n) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return indexOf(nodeAt(child)->parent());
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return tree_.nodes().topCount();
    return nodeAt(parent)->children();
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* n = nodeAt(index);
    if (role == Qt::DisplayRole) return q(n->text());
    if (role == Qt::DecorationRole && tree_.imageList()) {
        int image = n->selected() ? n->selectedImage() : n->image();
        if (tree_.imageList()->contains(image)) return icon(tree_.imageList()->picture(image));
    }
    return {};
}

// ---- Grid ----

GridModel::GridModel(Grid& grid, Alive alive, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), alive_(std::move(alive)) {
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
    return parent.isValid() ? 0 : std::max(0, grid_.rows() - 1);
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : grid_.cols();
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row() + 1, col = index.column();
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

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const int row = index.row() + 1, col = index.column();
    try {
        switch (grid_.colEditorKind(col)) {
            case Grid::Editor::Check:
                if (role != Qt::CheckStateRole) return false;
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
        default:
            f |= Qt::ItemIsEditable;
            break;
    }
    return f;
}

}  // namespace qel::qt
