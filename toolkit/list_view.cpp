#include "toolkit/list_view.h"

namespace qel {

ColumnHeader::ColumnHeader(ListView* lv, std::string text, int width)
    : lv_(lv), text_(std::move(text)), width_(width) {
    if (width < 0) throw Error::standard(err::kInvalidProperty);
}

void ColumnHeader::setText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    changed();
}

void ColumnHeader::setWidth(int v) {
    if (v < 0) throw Error::standard(err::kInvalidProperty);
    if (width_ == v) return;
    width_ = v;
    changed();
}

ListItem::ListItem(ListView* lv, std::string text, std::vector<std::string> subItems, Variant tag)
    : lv_(lv), text_(std::move(text)), sub_(std::move(subItems)), tag_(std::move(tag)) {
    if (!sub_.empty()) checkSubIndex(static_cast<int>(sub_.size()));
}

void ListItem::checkSubIndex(int i) const {
    if (i < 1 || i >= lv_->columnHeaders().count()) throw Error::standard(err::kInvalidProperty);
}

const std::string& ListItem::subItem(int i) const {
    static const std::string kEmpty;
    checkSubIndex(i);
    return static_cast<size_t>(i) <= sub_.size() ? sub_[static_cast<size_t>(i - 1)] : kEmpty;
}

void ListItem::setSubItem(int i, std::string v) {
    checkSubIndex(i);
    // Room for every sub-item at once: items usually get all of them, one after the other.
    if (sub_.size() < static_cast<size_t>(i))
        sub_.resize(static_cast<size_t>(lv_->columnHeaders().count() - 1));
    sub_[static_cast<size_t>(i - 1)] = std::move(v);
    changed();
}

void ListItem::setText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    changed();
}

void ListItem::setTag(Variant v) {
    tag_ = std::move(v);
    changed();
}

void ListItem::setChecked(bool v) {
    if (checked_ == v) return;
    checked_ = v;
    changed();
}

bool ListItem::selected() const { return lv_->selectedItem() == this; }

void ListItem::setSelected(bool v) {
    if (v)
        lv_->setSelectedItem(this);
    else if (selected())
        lv_->setSelectedItem(nullptr);
}

void ListItem::ensureVisible() { lv_->ensureVisible(*this); }

ListView::ListView(Container* parent, std::string name)
    : Control(parent, std::move(name)),
      columns_(this,
               [this](const ItemChange& c) {
                   if (c.kind != ItemChange::Kind::Removing) notify(Prop::Columns);
               }),
      items_(this, [this](const ItemChange& c) { itemsChanged(c); }) {}

void ListView::itemsChanged(const ItemChange& c) {
    using K = ItemChange::Kind;
    if (c.kind == K::Removing) {
        ListItem& going = items_.item(c.first);
        if (scrolledTo_ == &going) scrolledTo_ = nullptr;
        if (selected_ == &going) {
            selected_ = nullptr;
            notify(Prop::Selection);
        }
        return;
    }
    if (c.kind == K::Reset) {
        scrolledTo_ = nullptr;
        if (selected_) {
            selected_ = nullptr;
            notify(Prop::Selection);
        }
    }
    notify(Prop::Items);
}

void ListView::setCheckboxes(bool v) {
    if (checkboxes_ == v) return;
    checkboxes_ = v;
    notify(Prop::Other);
}

void ListView::setColumnsFitContents(bool v) {
    if (columnsFitContents_ == v) return;
    columnsFitContents_ = v;
    notify(Prop::Other);
}

void ListView::setBackColor(Color c) {
    if (backColor_ == c) return;
    backColor_ = c;
    notify(Prop::BackColor);
}

void ListView::setSelectedItem(ListItem* item) {
    if (item && item->lv_ != this) throw Error::standard(err::kInvalidCall);
    if (selected_ == item) return;
    selected_ = item;
    notify(Prop::Selection);
}

void ListView::ensureVisible(ListItem& item) {
    if (item.lv_ != this) throw Error::standard(err::kInvalidCall);
    scrolledTo_ = &item;
    notify(Prop::Other);
}

void ListView::clickItem(std::string_view key) {
    requireReachable("click an item of");
    ListItem& item = items_.item(key);
    setFocus();
    setSelectedItem(&item);
    if (onItemClick) onItemClick(item);
}

void ListView::dblClick() {
    requireReachable("double-click");
    setFocus();
    if (onDblClick) onDblClick();
}

void ListView::keyDown(int keyCode, int shift) {
    requireReachable("press a key in");
    setFocus();
    int code = keyCode;
    if (onKeyDown) onKeyDown(code, shift);
}

void ListView::check(std::string_view key) {
    requireReachable("tick an item of");
    if (!checkboxes_)
        throw Error(err::kInvalidCall,
                    "A person cannot tick an item of '" + name() + "': it shows no check boxes",
                    "QELDocProp.Toolkit");
    ListItem& item = items_.item(key);
    setFocus();
    item.setChecked(!item.checked());
    if (onItemCheck) onItemCheck(item);
}

}  // namespace qel
