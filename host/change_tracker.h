#pragma once
// Tells whether the person has changed what the panel shows since it was loaded or saved.
//
// The tracker keeps a snapshot of every value a person can edit inside a container (the text
// of text boxes, the state of check boxes and numeric boxes, the selected item of combos and
// every cell of grids) and compares the current values with it. Comparing values rather than
// counting change notifications means that typing a text back to what it was counts as no
// change, and that whatever the panel itself fills in while loading never does, since the
// snapshot is taken after the load. Lists (links, macro references) are not compared: the panel
// writes those to the library at once.
#include <string>
#include <utility>
#include <vector>

#include "toolkit/control.h"

namespace qel::host {

class ChangeTracker {
  public:
    explicit ChangeTracker(Container& root) : root_(root) {}

    // Takes the current values as the unchanged state.
    void reset();
    // Forgets the snapshot: nothing counts as changed until the next reset.
    void clear() { baseline_.clear(), armed_ = false; }
    bool changed() const;
    // The names of the controls whose values differ from the snapshot, in the panel's order.
    std::vector<std::string> changedControls() const;

  private:
    using Snapshot = std::vector<std::pair<const Control*, std::string>>;
    Snapshot take() const;
    Container& root_;
    Snapshot baseline_;
    bool armed_ = false;
};

}  // namespace qel::host
