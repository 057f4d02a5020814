#pragma once
// The windows of the renderer: a form's dialog (see windowFor in qt/renderer.h) and the widget
// that hosts a user control such as the panel.
#include <QWidget>

#include "toolkit/form.h"

namespace qel::qt {

// The user control that hosts the panel: the host sizes it, and the control follows.
QWidget* renderUserControl(UserControl& uc, QWidget* parent);

}  // namespace qel::qt
