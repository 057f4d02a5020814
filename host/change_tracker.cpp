/*
 * Turns the editable controls of a container into a flat list of control and text, and compares
 * two such lists. reset stores one as the baseline; changedControls takes a fresh one and compares
 * the two position by position, so collect must visit the controls in the same order each time.
 */
#include "host/change_tracker.h"

#include <cstdio>

#include "toolkit/grid.h"
#include "toolkit/image_combo.h"

namespace qel::host {

namespace {

// Seventeen significant digits tell any two different finite doubles apart, so a tiny change still
// shows.
std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The editable value of a control as one text; false for controls that hold none.
bool valueOf(const Control& c, std::string& out) {
    if (auto* t = dynamic_cast<const TextBox*>(&c)) {
        out = t->text();
    } else if (auto* x = dynamic_cast<const CheckBox*>(&c)) {
        out = std::to_string(x->value());
    } else if (auto* n = dynamic_cast<const NumericBox*>(&c)) {
        out = numberText(n->value());
    } else if (auto* cb = dynamic_cast<const ImageCombo*>(&c)) {
        ComboItem* sel = cb->selectedItem();
        // Key and text both count: another text with the same item selected is a change.
        out = (sel ? sel->key() : std::string()) + '\n' + cb->text();
    } else if (auto* g = dynamic_cast<const Grid*>(&c)) {
        out = std::to_string(g->rows()) + 'x' + std::to_string(g->cols());
        for (int r = 0; r < g->rows(); ++r)
            for (int col = 0; col < g->cols(); ++col) {
                std::string cell = g->cellText(r, col);
                // The length before each cell keeps the borders clear, so a line break inside a
                // cell cannot pass for the start of the next one.
                out += '\n' + std::to_string(cell.size()) + ':' + cell;
            }
    } else {
        return false;
    }
    return true;
}

void collect(const Container& c, std::vector<std::pair<const Control*, std::string>>& out) {
    for (const Control* child : c.children()) {
        std::string value;
        if (valueOf(*child, value)) out.emplace_back(child, std::move(value));
        // A container may hold no value of its own and still have controls inside that do.
        if (auto* inner = dynamic_cast<const Container*>(child)) collect(*inner, out);
    }
}

}  // namespace

ChangeTracker::Snapshot ChangeTracker::take() const {
    Snapshot s;
    collect(root_, s);
    return s;
}

void ChangeTracker::reset() {
    baseline_ = take();
    armed_ = true;
}

bool ChangeTracker::changed() const { return !changedControls().empty(); }

std::vector<std::string> ChangeTracker::changedControls() const {
    std::vector<std::string> names;
    if (!armed_) return names;
    Snapshot now = take();
    // Controls are made once with their container, so both snapshots list the same controls in
    // the same order; a control that came or went counts as changed.
    size_t i = 0;
    for (; i < now.size() && i < baseline_.size(); ++i)
        if (now[i].first != baseline_[i].first || now[i].second != baseline_[i].second)
            names.push_back(now[i].first->name());
    for (; i < now.size(); ++i) names.push_back(now[i].first->name());
    // A fixed text, because the control behind the old pointer may no longer exist.
    for (; i < baseline_.size(); ++i) names.push_back("(removed control)");
    return names;
}

}  // namespace qel::host
