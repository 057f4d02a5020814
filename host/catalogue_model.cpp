/*
 * Presents a CatalogueTree to Qt views without copying it. Each index carries the address of its
 * CatalogueNode, which nodeAt turns back into the node for parent, rowCount and data. The part
 * given at construction decides what the top rows are, the tree's roots or its recycle bin; below
 * the top both parts walk the same children. Because indexes hold bare pointers, a tree on show
 * must keep its nodes in place until setTree swaps it.
 */
#include "host/catalogue_model.h"

#include <QIcon>

#include "qt/icons.h"

namespace qel::host {

void CatalogueModel::setTree(const CatalogueTree* tree) {
    // The reset makes attached views drop their indexes, which point at nodes of the former tree.
    beginResetModel();
    tree_ = tree;
    endResetModel();
}

int CatalogueModel::topCount() const {
    if (!tree_) return 0;
    // A tree without a recycle bin gives an empty model, not an empty row.
    if (part_ == Part::RecycleBin) return tree_->recycleBin() ? 1 : 0;
    return static_cast<int>(tree_->roots().size());
}

const CatalogueNode* CatalogueModel::topAt(int row) const {
    if (row < 0 || row >= topCount()) return nullptr;
    if (part_ == Part::RecycleBin) return tree_->recycleBin();
    return tree_->roots()[static_cast<size_t>(row)].get();
}

bool CatalogueModel::isTop(const CatalogueNode* node) const { return node->parent == nullptr; }

QModelIndex CatalogueModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) {
        const CatalogueNode* n = topAt(row);
        return n ? createIndex(row, 0, const_cast<CatalogueNode*>(n)) : QModelIndex();
    }
    const CatalogueNode* p = nodeAt(parent);
    if (row >= static_cast<int>(p->children.size())) return {};
    return createIndex(row, 0, p->children[static_cast<size_t>(row)].get());
}

QModelIndex CatalogueModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const CatalogueNode* n = nodeAt(child);
    // An invalid index is Qt's way of naming the invisible root above the top rows.
    if (!n->parent) return {};
    return indexOf(n->parent);
}

QModelIndex CatalogueModel::indexOf(const CatalogueNode* node) const {
    if (!node) return {};
    // The recycle bin is the bin model's only top row, whatever its place in the catalogue.
    int row = isTop(node) && part_ == Part::RecycleBin ? 0 : node->row;
    return createIndex(row, 0, const_cast<CatalogueNode*>(node));
}

int CatalogueModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return topCount();
    return static_cast<int>(nodeAt(parent)->children.size());
}

QVariant CatalogueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const CatalogueNode* n = nodeAt(index);
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(n->name);
        case Qt::ToolTipRole:
            if (n->checkOut.empty()) return {};
            return QStringLiteral("Checked out by %1").arg(QString::fromStdString(n->checkOut));
        case Qt::DecorationRole:
            switch (n->kind) {
                case CatalogueNode::Kind::Folder:
                    return qt::icon("folder");
                case CatalogueNode::Kind::Report:
                    return qt::icon(n->checkOut.empty() ? "book" : "book-open");
                case CatalogueNode::Kind::StoredDocument:
                    return qt::icon("open");
            }
            // Reached just when kind holds a value outside the enumeration.
            return {};
        default:
            return {};
    }
}

}  // namespace qel::host
