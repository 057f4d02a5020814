#pragma once
// The image list of a tree view: a number of pictures addressed by position 1..count, no keys.
#include <string>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/keyed_items.h"

namespace qel {

class ImageList : public Control {
  public:
    using Control::Control;
    const char* kind() const override { return "ImageList"; }

    int count() const { return static_cast<int>(pictures_.size()); }
    bool contains(int index) const { return index >= 1 && index <= count(); }
    // Appends a picture, described by a short name ("closed folder", "tick"); returns its
    // position.
    int add(std::string picture) {
        pictures_.push_back(std::move(picture));
        notify(Prop::Items);
        return count();
    }
    // The picture at a position; 35600 outside 1..count.
    const std::string& picture(int index) const {
        if (!contains(index)) throw Error(err::kIndexOutOfBounds, "Index out of bounds");
        return pictures_[static_cast<size_t>(index - 1)];
    }

  private:
    std::vector<std::string> pictures_;
};

}  // namespace qel
