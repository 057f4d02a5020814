#pragma once
// Item models over the toolkit's own collections: the views read the items where they live, so
// showing a list of 100,000 entries copies nothing. Each model follows its collection's change
// notifications one to one.
#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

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

// A tree shown as the flat list of its visible rows: every node whose ancestors are all
// expanded, in display order (a node, then its children). A QListView over it lays out only
// what is on screen, where a tree view would walk and bookkeep every expanded row on showing.
// The rows are rebuilt in one pass on waking and patched on a single insert, removal or
// expansion change. Finding a node's row scans the rows until lookups come in bulk (Select All
// on a shown tree), then a hash from node to row answers them, kept right up to the first row
// that moved since.
class TreeModel : public QAbstractListModel {
  public:
    enum Role {
        DepthRole = Qt::UserRole + 1,  // 0 at the top level
        HasChildrenRole,
        ExpandedRole,
    };

    TreeModel(TreeView& tree, Alive alive, QObject* parent = nullptr);
    ~TreeModel() override;
    // Called instead of one dataChanged over every row when a batch of value changes ends (no
    // row moved and every row may show something new): the one view repaints what it shows,
    // which a list view's dataChanged would follow with a relayout of all its rows. imagesOnly
    // when the batch changed no text, only pictures.
    std::function<void(bool imagesOnly)> onAllRowsChanged;
    int rowCount(const QModelIndex& parent = {}) const override;
    // Without the checks through rowCount and columnCount: a list view asks for every row's
    // index when it lays out.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The row of a node, invalid when it is not shown (under a collapsed node, or dormant).
    QModelIndex indexOf(const Node* node) const;
    Node* nodeAt(const QModelIndex& index) const;
    static int depthOf(const Node* n);

    // A dormant model shows no rows and follows nothing, so that refilling a large tree
    // behind a hidden window costs nothing here; waking builds the rows in one pass.
    void setDormant(bool dormant);
    bool dormant() const { return dormant_; }

  private:
    void follow(const NodeChange& c);
    void rebuild();
    // Builds the rows in one pass over the nodes in the order of adding, which is about the
    // order they lie in memory: a walk in display order hops between nodes added far apart
    // and waits on memory at nearly every step (about 17 ms against 3 for the picker's 100,000
    // nodes). It needs every node's children to be in the order they were added (as with
    // Child and Last) and returns false otherwise.
    bool buildInAddingOrder();
    void inserted(Node* n);
    void removing(Node* n);
    void changed(Node* n);
    // The rows the visible subtree under n takes after n itself, if n is expanded.
    std::vector<Node*> visibleBelow(const Node* n) const;
    // Rows after `row` that lie under the node at `row`.
    int rowsUnder(int row) const;
    int rowOf(const Node* n) const;  // -1 when not shown
    void moved(int fromRow);         // rows from here on shifted

    TreeView& tree_;
    Alive alive_;
    int id_ = 0;  // the subscription while awake
    bool dormant_ = true;
    std::vector<Node*> rows_;
    mutable std::unordered_map<const Node*, int> index_;
    mutable bool indexed_ = false;
    mutable int indexedBelow_ = 0;  // the hash is right for rows before this
    mutable int scans_ = 0;
    // The scratch of buildInAddingOrder, kept between builds: allocating it afresh on every
    // showing costs page faults as large as the build. One entry for the top level (0) and one
    // for each node with children, in the order of adding: where its parent's entry is,
    // whether its children show, how many rows its subtree shows (itself included), the row its
    // next shown child goes to, and the last child met so far.
    struct Parent {
        int up;
        bool open;
        int rows;
        int next;
        const Node* last;
    };
    struct Shown {
        Node* node;
        int parent;
        int own;  // its entry, -1 for a leaf
    };
    std::vector<Parent> parents_;
    // The entry of each node with children: open addressing over a power-of-two table, the
    // node's address hashed by a multiplication. A standard map's lookups were a third of the
    // build.
    class Entries {
      public:
        void clear();
        void put(const Node* n, int entry);
        int at(const Node* n) const;  // n must have been put

      private:
        struct Slot {
            const Node* node;
            int entry;
        };
        size_t slotOf(const Node* n) const {
            return static_cast<size_t>((reinterpret_cast<uintptr_t>(n) * 0x9E3779B97F4A7C15ull) >>
                                       shift_);
        }
        void grow();
        std::vector<Slot> slots_;
        int shift_ = 64;
        size_t used_ = 0;
    };
    Entries entryOf_;
    std::vector<Shown> shown_;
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
