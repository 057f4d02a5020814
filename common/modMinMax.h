#pragma once
// Remembered window placement and minimum window size of the resizable dialogs.
//
// The placement lives in the settings store under the application "QELDocProp", section
// "Settings", keys made of the form's name and "WindowState", "Left", "Top", "Width" or "Height".
// The window state is a 16-bit whole number, the position and size the form's outer geometry in
// twips as single-precision numbers written in the regional settings.
#include <cstdint>
#include <vector>

#include "toolkit/desktop.h"
#include "toolkit/form.h"
#include "toolkit/regional.h"
#include "toolkit/settings.h"

namespace qel {

inline constexpr const char* kPlacementApp = "QELDocProp";
inline constexpr const char* kPlacementSection = "Settings";
inline constexpr int kTwipsPerPixel = 15;

// Restores the stored window state and, for the normal state, the position and (unless
// KeepSize) the size. A missing key keeps the form's current value, and so does a stored text
// that cannot be read (no number, out of range, a state other than 0, 1, 2, a size of zero or
// less): one damaged value never keeps a dialog from opening. A window that would then lie off
// every screen of the desktop is moved onto the nearest one (see keepOnScreen).
void LoadWindowPlacement(Form& form, bool KeepSize, SettingsStore& store,
                         const RegionalSettings& regional);
// Moves a window in the normal state that shows too little of its caption bar on every screen
// (less than 100 x 30 pixels of its top edge) onto the screen nearest to it, shrunk to the
// screen where it is larger. Nothing happens when the desktop knows no screens.
void keepOnScreen(Form& form, const std::vector<ScreenArea>& screens);
// Stores the window state and, in the normal state, the position and (unless KeepSize) the size.
void SaveWindowPlacement(Form& form, bool KeepSize, SettingsStore& store,
                         const RegionalSettings& regional);

// Hooks the subclassing control to the form's window and asks it to report the size query.
void SetMinMax(Form& form, Subclass& subclass);

// Handles the size query: at the address lParam lies the 40-byte record; its minimum tracking
// size becomes (minWidth, minHeight) and its maximum tracking width and height become maxWidth
// and maxHeight where those are above 0. result := 0. Other messages are left alone.
void MinMaxMessage(int32_t& msg, intptr_t wParam, intptr_t& lParam, int32_t& result,
                   int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight);

// A subclass handler that answers the size query with a minimum size given in twips and no
// maximum, for a dialog's subclassing control.
void KeepMinimumSize(Subclass& subclass, int32_t minWidthTwips, int32_t minHeightTwips);

// Twips to pixels at 15 twips per pixel, to the nearest pixel, a half to the even neighbour
// (2500 -> 167).
int32_t twipsToPixels(int twips);

// A single-precision number as text in the regional settings (7 significant digits, whole
// numbers without a separator): 1200 -> "1200", 1234.5 -> "1234.5" or "1234,5".
std::string singleToText(float value, const RegionalSettings& regional);

}  // namespace qel
