#pragma once
// The tab strip: keyed tabs with captions, one of them selected while there are any.
#include <functional>
#include <string>

#include "toolkit/control.h"
#include "toolkit/keyed_items.h"

namespace qel {

class TabStrip;

class Tab : public KeyedItem {
  public:
    using Owner = TabStrip;
    const std::string& caption() const { return caption_; }
    void setCaption(std::string v);
    bool selected() const;
    // Selects the tab by code (no event).
    void setSelected();

  private:
    friend class KeyedItems<Tab>;
    friend class TabStrip;
    Tab(TabStrip* ts, std::string caption) : ts_(ts), caption_(std::move(caption)) {}
    TabStrip* ts_;
    std::string caption_;
};

class TabStrip : public Control {
  public:
    TabStrip(Container* parent, std::string name);
    const char* kind() const override { return "TabStrip"; }

    // tabs().add(index /*1-based, 0 = end*/, key, caption); remove by position or key.
    // The first tab added to an empty strip becomes the selected one. Removing the selected
    // tab selects the tab that then stands at its position, else the last tab, else none.
    KeyedItems<Tab>& tabs() { return tabs_; }
    const KeyedItems<Tab>& tabs() const { return tabs_; }

    // The selected tab, nullptr only when the strip has no tabs.
    Tab* selectedItem() const { return selected_; }
    // Selects by code, raising no event (Error 91 for nullptr while there are tabs).
    void setSelectedItem(Tab* tab);

    // A person clicks the tab with `key`: it becomes selected and Click is raised, also when it
    // was selected already. Refused when the strip is out of reach; 35601 for an absent key.
    void clickTab(std::string_view key);
    std::function<void()> onClick;

  private:
    void tabsChanged(const ItemChange& c);
    KeyedItems<Tab> tabs_;
    Tab* selected_ = nullptr;
    int removingSelectedAt_ = 0;
};

}  // namespace qel
