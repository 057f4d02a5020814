#pragma once
// The basic widgets of the renderer: one function per control kind, each making the widget,
// binding it to its control and sending what a person does on it back as the person-side call.
#include <QWidget>

#include "toolkit/form.h"
#include "toolkit/image_combo.h"
#include "toolkit/tab_strip.h"

namespace qel::qt {

QWidget* renderTextBox(TextBox& t, QWidget* parent);
QWidget* renderLabel(Label& l, QWidget* parent);
QWidget* renderButton(CommandButton& c, QWidget* parent);
QWidget* renderCheckBox(CheckBox& c, QWidget* parent);
QWidget* renderNumericBox(NumericBox& n, QWidget* parent);
// A frame, picture box or other container, and everything inside it.
QWidget* renderContainer(Container& c, QWidget* parent);
QWidget* renderCombo(ImageCombo& c, QWidget* parent);
QWidget* renderTabStrip(TabStrip& t, QWidget* parent);
QWidget* renderStatusBar(StatusBar& s, QWidget* parent);

}  // namespace qel::qt
