#pragma once
// The tree view with an image list: keyed nodes in a parent/child hierarchy, each with a text,
// an image and a selected image, a tag and an expanded state.
//
// Layout, chosen so that 100,000 nodes stay cheap (a Node is about 190 bytes, plus about 50 for
// its hash entry, plus its texts beyond the short-string size):
//  - every node links to its parent, first and last child and both siblings (intrusive), so
//    adding a child and removing a subtree need no search;
//  - every node also sits in one position-ordered list (the order of adding), which is what
//    nodes().item(i) and iteration walk; item(i) keeps a cursor, so walking i = 1..count is
//    O(1) a step;
//  - keys map to nodes in one open-addressing table that holds each key's hash next to its node
//    (toolkit/key_index.h);
//  - nodes live in blocks of the tree's own, so adding one costs no heap block of its own
//    (its texts still may), and clearing frees a block at a time.
// Removing a node removes its whole subtree, at the cost of the subtree's size.
//
// Change notification: TreeNodes::subscribe() delivers a NodeChange for every change, with the
// node, its parent (nullptr at the top level) and its 1-based row among its siblings, in the
// phases of ItemChange (Inserted after adding, Removing before a subtree goes, Removed after,
// Changed after a shown value changed, Reset after clear). A hierarchical item model maps them
// to begin/endInsertRows(parent, row - 1), begin/endRemoveRows, dataChanged and resets. The rows
// are worked out only when a subscriber asks for them: finding a row walks the earlier
// siblings, so an observer that keeps its own rows (the Qt front end's list of visible rows)
// subscribes without, and row stays 0. The TreeView's ordinary observers hear Prop::Items after
// each change and Prop::Selection when the selection moves.
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/image_list.h"
#include "toolkit/key_index.h"
#include "toolkit/keyed_items.h"
#include "toolkit/variant.h"

namespace qel {

class TreeView;
class TreeNodes;

// Where a new node goes relative to an existing one.
enum class Relationship : int {
    First = 0,     // first sibling of the relative
    Last = 1,      // last sibling of the relative
    Next = 2,      // right after the relative
    Previous = 3,  // right before the relative
    Child = 4,     // last child of the relative
};

class Node {
  public:
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& key() const { return key_; }
    const std::string& text() const { return text_; }
    void setText(std::string v);
    // Positions in the tree view's image list; 0 = none. Any other value outside the list is
    // refused with 35600 (35613 when the tree view has no image list) and changes nothing.
    int image() const { return image_; }
    void setImage(int v);
    int selectedImage() const { return selectedImage_; }
    void setSelectedImage(int v);
    // Both images in one change (both are checked before either is set).
    void setImages(int image, int selectedImage);
    const Variant& tag() const { return tag_; }
    void setTag(Variant v);
    bool expanded() const { return expanded_; }
    void setExpanded(bool v);

    Node* parent() const { return parent_; }
    // First and last child, next and previous sibling; nullptr when none.
    Node* child() const { return firstChild_; }
    Node* lastChild() const { return lastChild_; }
    Node* next() const { return next_; }
    Node* previous() const { return prev_; }
    int children() const { return childCount_; }

    // True while this is the tree's selected node; setSelected(true) selects by code.
    bool selected() const;
    void setSelected(bool v);
    // Expands every ancestor and scrolls the tree so that the node is visible.
    void ensureVisible();
    TreeView& treeView() const { return *tv_; }

  private:
    friend class TreeNodes;
    friend class TreeView;
    Node(TreeView* tv, std::string key, std::string text, int image, int selectedImage)
        : tv_(tv),
          key_(std::move(key)),
          text_(std::move(text)),
          image_(image),
          selectedImage_(selectedImage) {}
    ~Node() = default;
    void changed();
    // A change of a value only (text, images or tag: NodeChange::Value), which a batch may
    // gather.
    void valueChanged(unsigned value);

    TreeView* tv_;
    Node* parent_ = nullptr;
    Node* firstChild_ = nullptr;
    Node* lastChild_ = nullptr;
    Node* prev_ = nullptr;
    Node* next_ = nullptr;
    Node* posPrev_ = nullptr;  // the position-ordered list
    Node* posNext_ = nullptr;
    std::string key_;
    std::string text_;
    Variant tag_;
    int image_;
    int selectedImage_;
    int childCount_ = 0;
    bool expanded_ = false;
};

struct NodeChange {
    // The values of a node a Changed may concern.
    enum Value : unsigned { Text = 1, Images = 2, Tag = 4, AllValues = Text | Images | Tag };
    ItemChange::Kind kind = ItemChange::Kind::Reset;
    Node* node = nullptr;    // nullptr for Reset, and for Changed at the end of a batch
    Node* parent = nullptr;  // nullptr at the top level
    int row = 0;             // 1-based row among the node's siblings
    // For the Changed at the end of a batch, the values its changes concerned; any other
    // Changed (one node's, its expansion included) may concern them all.
    unsigned values = AllValues;
};

// The nodes of one tree view, counted from 1 in the order of adding.
class TreeNodes {
  public:
    using Observer = std::function<void(const NodeChange&)>;

    explicit TreeNodes(TreeView& tv) : tv_(tv) {}
    TreeNodes(const TreeNodes&) = delete;
    TreeNodes& operator=(const TreeNodes&) = delete;
    ~TreeNodes();

    int count() const { return count_; }
    // Adds a node placed by `relationship` to the node with the key `relative`; an empty
    // relative adds at the top level (first with Relationship::First, else last). An absent
    // relative raises 35601, a present key 35602, a bad image 35600; nothing is added then.
    Node& add(std::string_view relative, Relationship relationship, std::string key,
              std::string text, int image = 0, int selectedImage = 0);
    // Adds a node at the end of the top level.
    Node& add(std::string key, std::string text, int image = 0, int selectedImage = 0) {
        return add({}, Relationship::Last, std::move(key), std::move(text), image, selectedImage);
    }
    // The same with the relative already at hand (one of this tree's nodes), which spares the
    // lookup of its key: a loader that adds many children under a few parents keeps the parents.
    Node& add(Node& relative, Relationship relationship, std::string key, std::string text,
              int image = 0, int selectedImage = 0);
    // Room for `count` nodes' keys without growing the key table.
    void reserve(size_t count) { byKey_.reserve(count); }
    // A loader that knows its next keys hints them a few nodes ahead (after reserve), so that
    // adding each one does not wait on the key table's memory; it changes nothing.
    void prefetch(std::string_view key) const { byKey_.prefetch(key); }

    // By position (9 outside 1..count); sequential positions cost O(1) each.
    Node& item(int index) const;
    // By key (35601 when absent).
    Node& item(std::string_view key) const;
    Node& item(const char* key) const { return item(std::string_view(key)); }
    Node& item(const std::string& key) const { return item(std::string_view(key)); }
    Node* find(std::string_view key) const;
    bool exists(std::string_view key) const { return find(key) != nullptr; }

    // Removes the node with its whole subtree (35601 / 9 when absent).
    void remove(std::string_view key);
    void remove(const char* key) { remove(std::string_view(key)); }
    void remove(int index);
    void remove(Node& node);
    void clear();

    // The first top-level node and the number of top-level nodes.
    Node* firstTop() const { return firstTop_; }
    Node* lastTop() const { return lastTop_; }
    int topCount() const { return topCount_; }

    // A batch of value changes: while one is open, changes of nodes' texts, images and tags are
    // not announced one by one; closing the last open batch announces one Changed with no node
    // (every node's values may have changed; NodeChange::values tells which kinds did) and one
    // Prop::Items, if anything changed.
    // Changes that move rows (adding, removing, expanding) are announced as they happen.
    class Batch {
      public:
        explicit Batch(TreeNodes& nodes) : nodes_(nodes) { ++nodes_.batches_; }
        ~Batch() { nodes_.endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        TreeNodes& nodes_;
    };

    uint64_t generation() const { return generation_; }
    // withRows false: the observer needs no rows among siblings (NodeChange::row stays 0).
    int subscribe(Observer o, bool withRows = true);
    void unsubscribe(int id);

    // Iteration by position.
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = Node*;
        using reference = Node&;
        iterator() = default;
        explicit iterator(Node* n) : n_(n) {}
        Node& operator*() const { return *n_; }
        Node* operator->() const { return n_; }
        iterator& operator++() {
            n_ = n_->posNext_;
            return *this;
        }
        iterator operator++(int) {
            iterator t = *this;
            n_ = n_->posNext_;
            return t;
        }
        friend bool operator==(const iterator&, const iterator&) = default;

      private:
        Node* n_ = nullptr;
    };
    iterator begin() const { return iterator(posFirst_); }
    iterator end() const { return iterator(nullptr); }

  private:
    friend class Node;
    friend class TreeView;
    Node& addNode(Node* relative, Relationship relationship, std::string key, std::string text,
                  int image, int selectedImage);
    Node* makeNode(std::string key, std::string text, int image, int selectedImage);
    void dropNode(Node* n);
    void dropAll();
    void link(Node* n, Node* relative, Relationship rel);
    void unlinkSiblings(Node* n);
    void destroySubtree(Node* top);
    int rowOf(const Node* n) const;
    void emit(ItemChange::Kind kind, Node* n, int row, unsigned values = NodeChange::AllValues);
    bool listening() const { return !observers_.empty(); }
    // The row for a notification: worked out only when a subscriber wants rows.
    int rowFor(const Node* n) const { return rowObservers_ > 0 ? rowOf(n) : 0; }

    TreeView& tv_;
    KeyIndex<Node> byKey_;
    // The nodes' storage: blocks of kBlockNodes, the last one filled up to blockUsed_; the slots
    // of removed nodes wait on a free list (each holding the next one's address).
    static constexpr size_t kBlockNodes = 512;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    size_t blockUsed_ = kBlockNodes;
    void* freeSlots_ = nullptr;
    Node* posFirst_ = nullptr;
    Node* posLast_ = nullptr;
    Node* firstTop_ = nullptr;
    Node* lastTop_ = nullptr;
    int topCount_ = 0;
    int count_ = 0;
    mutable Node* cursor_ = nullptr;
    mutable int cursorIndex_ = 0;
    uint64_t generation_ = 0;
    struct Subscription {
        int id;
        Observer observer;
        bool withRows;
    };
    std::vector<Subscription> observers_;
    int rowObservers_ = 0;
    int nextObserver_ = 1;
    int batches_ = 0;           // open batches
    unsigned batchValues_ = 0;  // the kinds of values changed in the open batch
    void endBatch();
};

class TreeView : public Control {
  public:
    TreeView(Container* parent, std::string name);
    const char* kind() const override { return "TreeView"; }

    TreeNodes& nodes() { return nodes_; }
    const TreeNodes& nodes() const { return nodes_; }

    // The image list whose positions the nodes' images name; nullptr when none.
    ImageList* imageList() const { return imageList_; }
    void setImageList(ImageList* list);

    // The selected node, or nullptr. Selecting by code raises no event; removing the selected
    // node (or an ancestor of it) leaves none selected.
    Node* selectedItem() const { return selected_; }
    void setSelectedItem(Node* node);
    // Expands every ancestor of the node and scrolls it into view (code, no event).
    void ensureVisible(Node& node);
    // The node last scrolled into view (nullptr when none or removed).
    Node* scrolledTo() const { return scrolledTo_; }
    // Expands or collapses a node (code, no event).
    void expand(Node& node, bool expanded = true) { node.setExpanded(expanded); }

    // What a person does; refused (Error 5) when the tree is out of reach.
    // Clicks a node: it becomes selected, the tree takes the focus, NodeClick is raised.
    void clickNode(std::string_view key);
    // Double-clicks the selected node: a node with children expands or collapses, then
    // DblClick is raised.
    void dblClick();

    std::function<void(Node&)> onNodeClick;
    std::function<void()> onDblClick;

  private:
    friend class Node;
    friend class TreeNodes;
    void checkImage(int image) const;
    void forget(Node* n);  // a node is going away
    TreeNodes nodes_;
    ImageList* imageList_ = nullptr;
    Node* selected_ = nullptr;
    Node* scrolledTo_ = nullptr;
};

}  // namespace qel
