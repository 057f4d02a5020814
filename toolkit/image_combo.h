#pragma once
// The image combo box: a drop-down of keyed items, each with a text, a tag, images and an
// indentation. The combo's text is what its edit field shows.
#include <functional>
#include <string>

#include "toolkit/control.h"
#include "toolkit/keyed_items.h"
#include "toolkit/variant.h"

namespace qel {

class ImageCombo;

class ComboItem : public KeyedItem {
  public:
    using Owner = ImageCombo;
    const std::string& text() const { return text_; }
    void setText(std::string v);
    const Variant& tag() const { return tag_; }
    void setTag(Variant v);
    // Image positions in the combo's image list; 0 = none. The headless combo keeps them for
    // the renderer.
    int image() const { return image_; }
    void setImage(int v);
    int selectedImage() const { return selectedImage_; }
    void setSelectedImage(int v);
    // Indentation in steps of the image width.
    int indentation() const { return indentation_; }
    void setIndentation(int v);

    // True while this is the combo's selected item. setSelected(true) selects it by code
    // (no event); setSelected(false) on the selected item leaves the combo without selection.
    bool selected() const;
    void setSelected(bool v);

  private:
    friend class KeyedItems<ComboItem>;
    friend class ImageCombo;
    ComboItem(ImageCombo* combo, std::string text, int image = 0, int selectedImage = 0,
              int indentation = 0)
        : combo_(combo),
          text_(std::move(text)),
          image_(image),
          selectedImage_(selectedImage),
          indentation_(indentation) {}
    ImageCombo* combo_;
    std::string text_;
    Variant tag_;
    int image_, selectedImage_, indentation_;
};

class ImageCombo : public Control {
  public:
    ImageCombo(Container* parent, std::string name);
    const char* kind() const override { return "ImageCombo"; }

    // comboItems().add(index /*1-based, 0 = end*/, key, text, image, selectedImage, indentation)
    KeyedItems<ComboItem>& comboItems() { return items_; }
    const KeyedItems<ComboItem>& comboItems() const { return items_; }

    // The selected item, or nullptr. Selecting by code raises no event; it shows the item's
    // text in the edit field. Removing the selected item (or clearing) leaves no selection.
    ComboItem* selectedItem() const { return selected_; }
    void setSelectedItem(ComboItem* item);

    const std::string& text() const { return text_; }
    void setText(std::string v);

    // Redraws the combo (renderers repaint on Prop::Other).
    void refresh();

    // A person picks the item with `key` in the drop-down: it becomes the selected item, the
    // combo takes the focus and Click is raised. Refused when the combo is out of reach; an
    // absent key raises 35601.
    void pick(std::string_view key);
    std::function<void()> onClick;

  private:
    void itemsChanged(const ItemChange& c);
    KeyedItems<ComboItem> items_;
    ComboItem* selected_ = nullptr;
    std::string text_;
};

}  // namespace qel
