/*
 * Keeps a tree whose nodes each sit in two linked lists at once: the siblings under one parent,
 * and the positions, which run in order of adding across the whole tree. Nodes with a key are also
 * in an index. Nodes live in raw blocks owned by TreeNodes, and freed slots are used again. A
 * change raises generation_, then reaches the observers, then the view through notify. The view's
 * selection and scroll target are bare pointers, so they must be cleared before their node goes.
 */
#include "toolkit/tree_view.h"

#include <cstdlib>
#include <utility>

namespace qel {

// ---- Node -----------------------------------------------------------------------------------

void Node::changed() {
    TreeNodes& nodes = tv_->nodes_;
    ++nodes.generation_;
    if (nodes.listening()) nodes.emit(ItemChange::Kind::Changed, this, nodes.rowFor(this));
    tv_->notify(Prop::Items);
}

// Inside a batch only the kind of change is noted in batchValues_, and endBatch sends one event
// for all of it. Setting text and image on fifty nodes then gives a single event carrying Text and
// Images.
void Node::valueChanged(unsigned value) {
    TreeNodes& nodes = tv_->nodes_;
    if (nodes.batches_ > 0) {
        ++nodes.generation_;
        nodes.batchValues_ |= value;
        return;
    }
    changed();
}

void Node::setText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    valueChanged(NodeChange::Text);
}

// The check comes before the comparison and the store, so a bad number throws with the node
// unchanged.
void Node::setImage(int v) {
    tv_->checkImage(v);
    if (image_ == v) return;
    image_ = v;
    valueChanged(NodeChange::Images);
}

void Node::setSelectedImage(int v) {
    tv_->checkImage(v);
    if (selectedImage_ == v) return;
    selectedImage_ = v;
    valueChanged(NodeChange::Images);
}

// Both numbers are checked before either is stored, so a bad second one cannot leave the pair half
// set. Setting them together also sends one event instead of two.
void Node::setImages(int image, int selectedImage) {
    tv_->checkImage(image);
    tv_->checkImage(selectedImage);
    if (image_ == image && selectedImage_ == selectedImage) return;
    image_ = image;
    selectedImage_ = selectedImage;
    valueChanged(NodeChange::Images);
}

// Tags are not compared, so storing an equal value is announced as well.
void Node::setTag(Variant v) {
    tag_ = std::move(v);
    valueChanged(NodeChange::Tag);
}

// Goes straight to changed(), so opening or closing a node is announced at once even inside a
// batch.
void Node::setExpanded(bool v) {
    if (expanded_ == v) return;
    expanded_ = v;
    changed();
}

bool Node::selected() const { return tv_->selectedItem() == this; }

// False clears the selection only when this node holds it; otherwise it would take the selection
// from another node.
void Node::setSelected(bool v) {
    if (v)
        tv_->setSelectedItem(this);
    else if (selected())
        tv_->setSelectedItem(nullptr);
}

void Node::ensureVisible() { tv_->ensureVisible(*this); }

// ---- TreeNodes ------------------------------------------------------------------------------

TreeNodes::~TreeNodes() { dropAll(); }

Node* TreeNodes::makeNode(std::string key, std::string text, int image, int selectedImage) {
    void* slot = freeSlots_;
    if (slot) {
        // A free slot holds the address of the next free one in its first bytes. It must be read
        // here, before a node is constructed over it.
        freeSlots_ = *static_cast<void**>(slot);
    } else {
        // blockUsed_ equal to kBlockNodes means there is no room, which is also how dropAll leaves
        // it, so the first add afterwards allocates a block.
        if (blockUsed_ == kBlockNodes) {
            // Uninitialised: a node is constructed in its place before anything reads it.
            blocks_.emplace_back(new std::byte[kBlockNodes * sizeof(Node)]);
            blockUsed_ = 0;
        }
        slot = blocks_.back().get() + blockUsed_++ * sizeof(Node);
    }
    // A slot must be big enough for the free-list pointer, and a plain new of bytes aligns no
    // further than max_align_t.
    static_assert(sizeof(Node) >= sizeof(void*) && alignof(Node) <= alignof(std::max_align_t));
    // Node's constructor only moves its arguments in, so it cannot throw.
    return new (slot) Node(&tv_, std::move(key), std::move(text), image, selectedImage);
}

// The destructor has to run first, because the free-list link overwrites the node's own bytes. The
// memory stays in its block until dropAll.
void TreeNodes::dropNode(Node* n) {
    n->~Node();
    void* slot = n;
    *static_cast<void**>(slot) = freeSlots_;
    freeSlots_ = slot;
}

// Destroys every node and lets go of their blocks.
void TreeNodes::dropAll() {
    // The position list holds nodes of every depth, so one flat walk reaches them all. List heads,
    // counts and the key index are left pointing at dead nodes; clear() resets them.
    for (Node* n = posFirst_; n;) {
        Node* next = n->posNext_;
        n->~Node();
        n = next;
    }
    blocks_.clear();
    blockUsed_ = kBlockNodes;
    freeSlots_ = nullptr;
}

Node& TreeNodes::add(std::string_view relative, Relationship relationship, std::string key,
                     std::string text, int image, int selectedImage) {
    // The range is checked because an enum can carry a number cast from outside. An empty relative
    // means the top level, while a key that is not found is an error.
    int rel = static_cast<int>(relationship);
    if (rel < 0 || rel > 4) throw Error::standard(err::kInvalidCall);
    Node* rn = nullptr;
    if (!relative.empty()) {
        rn = find(relative);
        if (!rn) throw Error::standard(err::kElementNotFound);
    }
    return addNode(rn, relationship, std::move(key), std::move(text), image, selectedImage);
}

Node& TreeNodes::add(Node& relative, Relationship relationship, std::string key, std::string text,
                     int image, int selectedImage) {
    // A node of another view is refused: link would splice the lists of two trees together.
    int rel = static_cast<int>(relationship);
    if (rel < 0 || rel > 4 || relative.tv_ != &tv_) throw Error::standard(err::kInvalidCall);
    return addNode(&relative, relationship, std::move(key), std::move(text), image, selectedImage);
}

Node& TreeNodes::addNode(Node* rn, Relationship relationship, std::string key, std::string text,
                         int image, int selectedImage) {
    // Image and key checks all come before the node is made, so a refused add leaves the tree as
    // it was.
    tv_.checkImage(image);
    tv_.checkImage(selectedImage);

    // One probe both checks and places the key.
    KeyIndex<Node>::Place place;
    if (!key.empty()) {
        place = byKey_.locate(key);
        if (place.present) throw Error::standard(err::kKeyNotUnique);
    }
    Node* n = makeNode(std::move(key), std::move(text), image, selectedImage);
    // The place found by locate still holds, as nothing has touched the index since. Nodes without
    // a key stay out of it, so there may be many of them.
    if (!n->key_.empty()) byKey_.enter(place, n);
    link(n, rn, relationship);
    // The position list is appended to wherever the node lands among its siblings. Existing
    // positions do not shift, so the cursor of item() stays valid.
    n->posPrev_ = posLast_;
    if (posLast_)
        posLast_->posNext_ = n;
    else
        posFirst_ = n;
    posLast_ = n;
    ++count_;
    ++generation_;
    if (listening()) emit(ItemChange::Kind::Inserted, n, rowFor(n));
    tv_.notify(Prop::Items);
    return *n;
}

// Finds the sibling that will follow the new node, then splices in front of it. With siblings A
// and C, Next to A gives before = C and prev_ = A, so the order becomes A, n, C. Without a
// relative, everything but First goes to the end of the top level.
void TreeNodes::link(Node* n, Node* relative, Relationship rel) {
    Node* parent = nullptr;
    Node* before = nullptr;  // nullptr: at the end of the sibling list
    if (!relative) {
        if (rel == Relationship::First) before = firstTop_;
    } else if (rel == Relationship::Child) {
        parent = relative;
    } else {
        parent = relative->parent_;
        switch (rel) {
            case Relationship::First:
                before = parent ? parent->firstChild_ : firstTop_;
                break;
            case Relationship::Next:
                before = relative->next_;
                break;
            case Relationship::Previous:
                before = relative;
                break;
            default:
                break;
        }
    }
    // References, so that the writes below change the parent's own ends or those of the top level.
    Node*& head = parent ? parent->firstChild_ : firstTop_;
    Node*& tail = parent ? parent->lastChild_ : lastTop_;
    n->parent_ = parent;
    n->next_ = before;
    n->prev_ = before ? before->prev_ : tail;
    if (n->prev_)
        n->prev_->next_ = n;
    else
        head = n;
    if (before)
        before->prev_ = n;
    else
        tail = n;
    ++(parent ? parent->childCount_ : topCount_);
}

// Takes the node out of its sibling list only. Its parent_, its children, its position and its key
// stay, for destroySubtree to deal with.
void TreeNodes::unlinkSiblings(Node* n) {
    Node* parent = n->parent_;
    Node*& head = parent ? parent->firstChild_ : firstTop_;
    Node*& tail = parent ? parent->lastChild_ : lastTop_;
    if (n->prev_)
        n->prev_->next_ = n->next_;
    else
        head = n->next_;
    if (n->next_)
        n->next_->prev_ = n->prev_;
    else
        tail = n->prev_;
    --(parent ? parent->childCount_ : topCount_);
    n->prev_ = n->next_ = nullptr;
}

// Deletes a node that is already out of its sibling list, with everything under it, without
// recursion: always go down to a first-child leaf, delete it, go on with its next sibling or,
// when it was the last, with its parent (which is now a leaf).
void TreeNodes::destroySubtree(Node* top) {
    // For a top with children B and C, and D under B, the order of deletion is D, B, C, top.
    Node* n = top;
    for (;;) {
        while (n->firstChild_) n = n->firstChild_;
        // Everything needed to go on is read now, since dropNode ends the node's life and reuses
        // its bytes.
        bool isTop = n == top;
        Node* up = n->parent_;
        Node* sibling = n->next_;
        // The top was already unlinked and counted out by unlinkSiblings; doing it again would
        // damage the parent's list.
        if (!isTop) {
            up->firstChild_ = sibling;
            if (sibling)
                sibling->prev_ = nullptr;
            else
                up->lastChild_ = nullptr;
            --up->childCount_;
        }
        if (n->posPrev_)
            n->posPrev_->posNext_ = n->posNext_;
        else
            posFirst_ = n->posNext_;
        if (n->posNext_)
            n->posNext_->posPrev_ = n->posPrev_;
        else
            posLast_ = n->posPrev_;
        if (!n->key_.empty()) byKey_.erase(n->key_);
        --count_;
        tv_.forget(n);
        dropNode(n);
        if (isTop) return;
        n = sibling ? sibling : up;
    }
}

int TreeNodes::rowOf(const Node* n) const {
    // Nodes are mostly added at the end and changed right after: the last sibling's row is the
    // sibling count, without a walk.
    if (!n->next_) return n->parent_ ? n->parent_->childCount_ : topCount_;
    // Rows count from 1: for B in A, B, C the walk takes one step and gives 2.
    int row = 1;
    for (const Node* s = n->parent_ ? n->parent_->firstChild_ : firstTop_; s && s != n;
         s = s->next_)
        ++row;
    return row;
}

void TreeNodes::emit(ItemChange::Kind kind, Node* n, int row, unsigned values) {
    NodeChange c{kind, n, n ? n->parent_ : nullptr, row, values};
    for (size_t i = 0; i < observers_.size(); ++i) observers_[i].observer(c);
}

// With 100 nodes and the cursor at 88, index 90 is 89 steps from the first node, 10 from the last
// and 2 from the cursor, so the walk starts at the cursor. A loop over rising indexes moves one
// step a call. Even this const method moves the cursor, so concurrent readers need a lock.
Node& TreeNodes::item(int index) const {
    if (index < 1 || index > count_) throw Error::standard(err::kSubscript);
    // Start from whichever of the first node, the last node and the cursor is nearest.
    Node* n = posFirst_;
    int at = 1;
    if (count_ - index < index - 1) {
        n = posLast_;
        at = count_;
    }
    if (cursor_ && std::abs(cursorIndex_ - index) < std::abs(at - index)) {
        n = cursor_;
        at = cursorIndex_;
    }
    for (; at < index; ++at) n = n->posNext_;
    for (; at > index; --at) n = n->posPrev_;
    cursor_ = n;
    cursorIndex_ = index;
    return *n;
}

Node* TreeNodes::find(std::string_view key) const {
    if (key.empty()) return nullptr;
    return byKey_.find(key);
}

Node& TreeNodes::item(std::string_view key) const {
    Node* n = find(key);
    if (!n) throw Error::standard(err::kElementNotFound);
    return *n;
}

void TreeNodes::remove(std::string_view key) { remove(item(key)); }

void TreeNodes::remove(int index) { remove(item(index)); }

void TreeNodes::remove(Node& node) {
    if (node.tv_ != &tv_) throw Error::standard(err::kInvalidCall);
    Node* parent = node.parent_;
    // Row and parent are taken while the node is still linked; the Removed event needs them after
    // it is gone.
    int row = listening() ? rowFor(&node) : 0;
    if (listening()) emit(ItemChange::Kind::Removing, &node, row);
    // Kept only for comparison: the node it points to may be destroyed below, and forget then sets
    // selected_ to null.
    Node* selected = tv_.selected_;
    // Positions after the subtree shift, so the cursor cannot be trusted any more.
    cursor_ = nullptr;
    unlinkSiblings(&node);
    destroySubtree(&node);
    ++generation_;
    if (listening()) {
        // Built by hand because emit takes the parent from the node, which no longer exists.
        NodeChange c{ItemChange::Kind::Removed, nullptr, parent, row};
        for (size_t i = 0; i < observers_.size(); ++i) observers_[i].observer(c);
    }
    if (tv_.selected_ != selected) tv_.notify(Prop::Selection);
    tv_.notify(Prop::Items);
}

void TreeNodes::clear() {
    // Must come before the heads are reset, as it walks from posFirst_. Observers get one Reset
    // instead of an event for each node.
    dropAll();
    byKey_.clear();
    posFirst_ = posLast_ = firstTop_ = lastTop_ = nullptr;
    topCount_ = count_ = 0;
    cursor_ = nullptr;
    cursorIndex_ = 0;
    ++generation_;
    bool hadSelection = tv_.selected_ != nullptr;
    // dropAll does not call forget, so both pointers are cleared here, before observers run.
    tv_.selected_ = nullptr;
    tv_.scrolledTo_ = nullptr;
    emit(ItemChange::Kind::Reset, nullptr, 0);
    if (hadSelection) tv_.notify(Prop::Selection);
    tv_.notify(Prop::Items);
}

void TreeNodes::endBatch() {
    // Batches nest: going from 2 to 1 sends nothing, and the outermost end reports. A batch that
    // set no value stays silent.
    if (--batches_ > 0 || !batchValues_) return;
    // Emptied before the observers run, so a batch started by one of them begins with no old bits.
    const unsigned values = std::exchange(batchValues_, 0u);
    if (listening()) emit(ItemChange::Kind::Changed, nullptr, 0, values);
    tv_.notify(Prop::Items);
}

int TreeNodes::subscribe(Observer o, bool withRows) {
    // Ids come from a counter, not from the place in the list, so removing one subscription leaves
    // the others' ids valid.
    int id = nextObserver_++;
    observers_.push_back({id, std::move(o), withRows});
    if (withRows) ++rowObservers_;
    return id;
}

void TreeNodes::unsubscribe(int id) {
    std::erase_if(observers_, [this, id](const Subscription& s) {
        if (s.id != id) return false;
        // Keeps rowObservers_ in step with subscribe. An unknown id removes nothing.
        if (s.withRows) --rowObservers_;
        return true;
    });
}

// ---- TreeView -------------------------------------------------------------------------------

TreeView::TreeView(Container* parent, std::string name)
    : Control(parent, std::move(name)), nodes_(*this) {}

void TreeView::setImageList(ImageList* list) {
    if (imageList_ == list) return;
    imageList_ = list;
    notify(Prop::Picture);
}

void TreeView::checkImage(int image) const {
    // 0 means no image and needs no list. Numbers are checked when set; setImageList does not look
    // at those the nodes already hold.
    if (image == 0) return;
    if (!imageList_)
        throw Error(err::kNoImageList, "ImageList must be initialized before it can be used");
    if (!imageList_->contains(image)) throw Error(err::kIndexOutOfBounds, "Index out of bounds");
}

// Sends no notice, because the tree is half taken down at this point; remove compares the
// selection and notifies once it is whole again.
void TreeView::forget(Node* n) {
    if (selected_ == n) selected_ = nullptr;
    if (scrolledTo_ == n) scrolledTo_ = nullptr;
}

void TreeView::setSelectedItem(Node* node) {
    if (node && node->tv_ != this) throw Error::standard(err::kInvalidCall);
    if (selected_ == node) return;
    selected_ = node;
    notify(Prop::Selection);
}

void TreeView::ensureVisible(Node& node) {
    if (node.tv_ != this) throw Error::standard(err::kInvalidCall);
    // Opens the ancestors but not the node itself. Those already open send no event.
    for (Node* p = node.parent_; p; p = p->parent_) p->setExpanded(true);
    scrolledTo_ = &node;
    notify(Prop::Other);
}

void TreeView::clickNode(std::string_view key) {
    requireReachable("click a node of");
    // Looked up before focus and selection move, so an unknown key throws with both unchanged.
    Node& n = nodes_.item(key);
    setFocus();
    setSelectedItem(&n);
    if (onNodeClick) onNodeClick(n);
}

void TreeView::dblClick() {
    requireReachable("double-click");
    setFocus();
    // Only a selected node with children is toggled, but the handler below runs in any case.
    if (selected_ && selected_->childCount_ > 0) selected_->setExpanded(!selected_->expanded_);
    if (onDblClick) onDblClick();
}

}  // namespace qel
