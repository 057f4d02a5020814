/*
 * Keeps one tab selected while the strip's collection changes. The collection reports each change
 * to tabsChanged, where a removal arrives in two steps joined by removingSelectedAt_. Selecting by
 * code and by click both end in setSelectedItem; only the click goes on to call onClick.
 */
#include "toolkit/tab_strip.h"

#include <algorithm>

namespace qel {

void Tab::setCaption(std::string v) {
    if (caption_ == v) return;
    caption_ = std::move(v);
    changed();
}

bool Tab::selected() const { return ts_->selectedItem() == this; }

void Tab::setSelected() { ts_->setSelectedItem(this); }

TabStrip::TabStrip(Container* parent, std::string name)
    : Control(parent, std::move(name)),
      tabs_(this, [this](const ItemChange& c) { tabsChanged(c); }) {}

void TabStrip::tabsChanged(const ItemChange& c) {
    using K = ItemChange::Kind;
    switch (c.kind) {
        // Positions count from 1, so 0 can stand for "the selected tab is not the one leaving".
        // Items is notified at Removed, not here.
        case K::Removing:
            // Remember where the selected tab stood; the successor is chosen once it is gone.
            removingSelectedAt_ = selected_ && selected_->index() == c.first ? c.first : 0;
            if (removingSelectedAt_) selected_ = nullptr;
            return;
        case K::Removed:
            if (removingSelectedAt_) {
                // With three tabs and the third selected, min(3, 2) selects the second; with the
                // second selected, min(2, 2) selects the former third.
                int at = std::min(removingSelectedAt_, tabs_.count());
                removingSelectedAt_ = 0;
                selected_ = at > 0 ? &tabs_.item(at) : nullptr;
                notify(Prop::Selection);
            }
            break;
        case K::Inserted:
            if (!selected_) {
                selected_ = &tabs_.item(c.first);
                notify(Prop::Selection);
            }
            break;
        case K::Reset:
            if (selected_) {
                selected_ = nullptr;
                notify(Prop::Selection);
            }
            break;
        case K::Changed:
            break;
    }
    notify(Prop::Items);
}

void TabStrip::setSelectedItem(Tab* tab) {
    if (!tab) {
        if (!tabs_.empty()) throw Error::standard(err::kObjectNotSet);
        return;
    }
    // A tab of another strip is refused, since selected_ must point into this strip's own tabs_.
    if (tab->ts_ != this) throw Error::standard(err::kInvalidCall);
    if (selected_ == tab) return;
    selected_ = tab;
    notify(Prop::Selection);
}

void TabStrip::clickTab(std::string_view key) {
    requireReachable("click a tab of");
    Tab& tab = tabs_.item(key);
    setSelectedItem(&tab);
    if (onClick) onClick();
}

}  // namespace qel
