#pragma once
// The catalogue tree as a Qt item model: the views read the host's own tree where it lives. One
// model shows the catalogue without the recycle bin, another the recycle bin alone.
#include <QAbstractItemModel>

#include "host/catalogue_tree.h"

namespace qel::host {

class CatalogueModel : public QAbstractItemModel {
  public:
    enum class Part { Catalogue, RecycleBin };
    CatalogueModel(Part part, QObject* parent = nullptr)
        : QAbstractItemModel(parent), part_(part) {}

    // Shows this tree (which must outlive the model or the next setTree).
    void setTree(const CatalogueTree* tree);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;

    static const CatalogueNode* nodeAt(const QModelIndex& index) {
        return static_cast<const CatalogueNode*>(index.internalPointer());
    }
    QModelIndex indexOf(const CatalogueNode* node) const;

  private:
    const CatalogueNode* topAt(int row) const;
    int topCount() const;
    bool isTop(const CatalogueNode* node) const;
    Part part_;
    const CatalogueTree* tree_ = nullptr;
};

}  // namespace qel::host
