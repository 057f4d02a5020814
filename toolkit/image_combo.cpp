/*
 * Keeps a combo's items, its selected item and its edit text in step. An item setter reports a
 * change through the collection, whose hook runs itemsChanged() and so notifies Prop::Items.
 * Selecting, by code or by pick(), goes through setSelectedItem(); itemsChanged() drops the
 * selection when its item goes.
 */
#include "toolkit/image_combo.h"

namespace qel {

void ComboItem::setText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    changed();
}

void ComboItem::setTag(Variant v) {
    tag_ = std::move(v);
    changed();
}

void ComboItem::setImage(int v) {
    if (image_ == v) return;
    image_ = v;
    changed();
}

void ComboItem::setSelectedImage(int v) {
    if (selectedImage_ == v) return;
    selectedImage_ = v;
    changed();
}

void ComboItem::setIndentation(int v) {
    if (v < 0) throw Error::standard(err::kInvalidProperty);
    if (indentation_ == v) return;
    indentation_ = v;
    changed();
}

bool ComboItem::selected() const { return combo_->selectedItem() == this; }

void ComboItem::setSelected(bool v) {
    if (v)
        combo_->setSelectedItem(this);
    else if (selected())
        combo_->setSelectedItem(nullptr);
}

ImageCombo::ImageCombo(Container* parent, std::string name)
    : Control(parent, std::move(name)),
      items_(this, [this](const ItemChange& c) { itemsChanged(c); }) {}

void ImageCombo::itemsChanged(const ItemChange& c) {
    using K = ItemChange::Kind;
    if (c.kind == K::Removing) {
        // The item is still in place here, so its index holds: with item 3 selected, removing item
        // 2 keeps the selection. Prop::Items follows with Removed.
        if (selected_ && selected_->index() == c.first) {
            selected_ = nullptr;
            notify(Prop::Selection);
        }
        return;
    }
    if (c.kind == K::Reset && selected_) {
        // On Reset the items are already destroyed, so the pointer is dropped without being read.
        selected_ = nullptr;
        notify(Prop::Selection);
    }
    notify(Prop::Items);
}

void ImageCombo::setSelectedItem(ComboItem* item) {
    if (item && item->combo_ != this) throw Error::standard(err::kInvalidCall);
    // Comes before the same-item return, so that selecting the selected item again puts its text
    // back after an edit.
    if (item) setText(item->text());
    if (selected_ == item) return;
    selected_ = item;
    notify(Prop::Selection);
}

void ImageCombo::setText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    notify(Prop::Text);
}

void ImageCombo::refresh() { notify(Prop::Other); }

void ImageCombo::pick(std::string_view key) {
    requireReachable("pick from");
    // Looked up first, so that an absent key leaves focus and selection alone.
    ComboItem& item = items_.item(key);
    setFocus();
    setSelectedItem(&item);
    if (onClick) onClick();
}

}  // namespace qel
