#pragma once
// Item models over the toolkit's own collections: the views read the items where they live, so
// showing a list of 100,000 entries copies nothing. Each model follows its collection's change
// notifications one to one.
#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <memory>

#include "toolkit/grid.h"
#include "toolkit/image_combo.h"
#include "toolkit/list_view.h"
#include "toolkit/tree_view.h"

namespace qel::qt {

// Turns false when the control behind a model goes away; a model then drops its subscriptions
// without touching the collections, which are already gone.
using Alive = std::shared_ptr<const bool>;

// A model whose row signals the followers below may raise.
template <class Base>
class Followed : public Base {
  public:
    using Base::Base;
    using Base::beginInsertRows;
    using Base::beginRemoveRows;
    using Base::beginResetModel;
    using Base::endInsertRows;
    using Base::endRemoveRows;
    using Base::endResetModel;
};

// Follows a KeyedItems collection for a flat model: inserts, removals, changes and resets.
class KeyedItemsFollower {
  public:
    template <class Base>
    KeyedItemsFollower(KeyedItemsBase& items, Followed<Base>& model, int columns, Alive alive)
        : items_(items), alive_(std::move(alive)), columns_(columns) {
        id_ = items_.subscribe([this, &model](const ItemChange& c) { follow(model, c); });
    }
    ~KeyedItemsFollower() {
        if (*alive_) items_.unsubscribe(id_);
    }
    void setColumns(int c) { columns_ = c; }

  private:
    template <class Base>
    void follow(Followed<Base>& m, const ItemChange& c) {
        switch (c.kind) {
            case ItemChange::Kind::Inserted:
                m.beginInsertRows({}, c.first - 1, c.first + c.count - 2);
                m.endInsertRows();
                break;
            case ItemChange::Kind::Removing:
                m.beginRemoveRows({}, c.first - 1, c.first - 1);
                break;
            case ItemChange::Kind::Removed:
                m.endRemoveRows();
                break;
            case ItemChange::Kind::Changed:
                Q_EMIT m.dataChanged(m.index(c.first - 1, 0),
                                     m.index(c.first - 1, columns_ > 0 ? columns_ - 1 : 0));
                break;
            case ItemChange::Kind::Reset:
                m.beginResetModel();
                m.endResetModel();
                break;
        }
    }
    KeyedItemsBase& items_;
    Alive alive_;
    int id_;
    int columns_;
};

class ComboModel : public Followed<QAbstractListModel> {
  public:
    ComboModel(ImageCombo& combo, Alive alive, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    ImageCombo& combo_;
    KeyedItemsFollower follower_;
};

class ListModel : public Followed<QAbstractTableModel> {
  public:
    ListModel(ListView& list, Alive alive, QObject* parent = nullptr);
    ~ListModel() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    ListItem& itemAt(const QModelIndex& index) const;

  private:
    ListView& list_;
    Alive alive_;
    KeyedItemsFollower items_;
    int columnsId_;
};

class TreeModel : public QAbstractItemModel {
  public:
    TreeModel(TreeView& tree, Alive alive, QObject* parent = nullptr);
    ~TreeModel() override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    QModelIndex indexOf(Node* node) const;
    // The index of a node whose row among its siblings the caller knows.
    QModelIndex indexOf(Node* node, int row) const { return createIndex(row, 0, node); }
    // A dormant model has no view: the first change starts a reset and the rest pass unseen,
    // so that refilling a large tree costs nothing here; waking ends the reset.
    void setDormant(bool dormant);
    bool dormant() const { return dormant_; }
    static Node* nodeAt(const QModelIndex& index) {
        return static_cast<Node*>(index.internalPointer());
    }

  private:
    int rowOf(const Node* n) const;
    TreeView& tree_;
    Alive alive_;
    int id_;
    bool dormant_ = false;
    bool resetPending_ = false;
};

class GridModel : public QAbstractTableModel {
  public:
    GridModel(Grid& grid, Alive alive, QObject* parent = nullptr);
    ~GridModel() override;
    // Row 0 of the grid is its header; the model's rows are the grid's rows 1 and on.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    Grid& grid_;
    Alive alive_;
    int id_;
};

}  // namespace qel::qt
