#pragma once
// Puts toolkit forms and controls on screen as Qt widgets, and keeps the two in step both ways:
// a setter of a control reaches its widget through the control's observers, and what a person
// does on a widget reaches the control as the person-side call (click(), type(), pick(), ...),
// so the same handlers run as in the headless tests. Positions and sizes are twips, shown at
// 15 twips per pixel. Lists, trees, combos and the grid are shown through item models over the
// toolkit's own collections.
#include <QWidget>
#include <memory>

#include "toolkit/form.h"

class QDialog;

namespace qel::qt {

inline int px(int twips) { return twips / 15; }
inline int twips(int pixels) { return pixels * 15; }

// Renders a control and everything inside it as children of `parent`. The widgets live as long
// as `parent` (or until the returned widget is deleted); the control must outlive them.
QWidget* render(Control& control, QWidget* parent);

// The window of a form: a dialog holding the rendered controls, following the form's caption,
// visibility, window state and geometry, with the form's minimum tracking size, Escape and
// Enter going to its Cancel and Default buttons, and the close box to its close request.
// Made on first use and kept for the form's life (see windowFor).
QDialog* windowFor(Form& form, QWidget* owner = nullptr);
// Forgets the window of a form that is about to go away.
void forgetWindow(Form& form);

}  // namespace qel::qt
