/*
 * Turns a toolkit control into the Qt widget that shows it, by testing its runtime type and
 * handing it to the matching render function. Forms and user controls leave at once with what
 * their own functions return, while the other widgets come back here to take the control's name as
 * their object name.
 */
#include "qt/renderer.h"

#include <QDialog>

#include "qt/binding.h"
#include "qt/form_window.h"
#include "qt/views.h"
#include "qt/widgets.h"

namespace qel::qt {

QWidget* render(Control& c, QWidget* parent) {
    // The first cast that fits wins, so a type derived from another one tested here has to stand
    // before its base.
    QWidget* w = nullptr;
    if (auto* uc = dynamic_cast<UserControl*>(&c)) return renderUserControl(*uc, parent);
    if (auto* f = dynamic_cast<Form*>(&c)) return windowFor(*f, parent);
    if (auto* t = dynamic_cast<TextBox*>(&c))
        w = renderTextBox(*t, parent);
    else if (auto* l = dynamic_cast<Label*>(&c))
        w = renderLabel(*l, parent);
    else if (auto* b = dynamic_cast<CommandButton*>(&c))
        w = renderButton(*b, parent);
    else if (auto* x = dynamic_cast<CheckBox*>(&c))
        w = renderCheckBox(*x, parent);
    else if (auto* n = dynamic_cast<NumericBox*>(&c))
        w = renderNumericBox(*n, parent);
    else if (auto* cb = dynamic_cast<ImageCombo*>(&c))
        w = renderCombo(*cb, parent);
    else if (auto* lv = dynamic_cast<ListView*>(&c))
        w = renderListView(*lv, parent);
    else if (auto* tv = dynamic_cast<TreeView*>(&c))
        w = renderTreeView(*tv, parent);
    else if (auto* ts = dynamic_cast<TabStrip*>(&c))
        w = renderTabStrip(*ts, parent);
    else if (auto* g = dynamic_cast<Grid*>(&c))
        w = renderGrid(*g, parent);
    else if (auto* s = dynamic_cast<StatusBar*>(&c))
        w = renderStatusBar(*s, parent);
    else if (auto* ct = dynamic_cast<Container*>(&c))
        w = renderContainer(*ct, parent);
    // Dialog objects, image lists and window hooks have no widget of their own.
    if (w) w->setObjectName(q(c.name()));
    // Still null when no cast fitted, so callers have to allow for that.
    return w;
}

}  // namespace qel::qt
