/*
 * Writes a form's state and outer geometry to the settings store and reads them back, and answers
 * the window's size query with a minimum size. Loading applies the state first, goes on to the
 * lengths only in the normal state, and ends with a check that the caption can be reached on some
 * screen. Lengths travel as single-precision text in both directions, so reading depends on the
 * regional settings passed in. The size query works apart from the store: a handler holding pixel
 * values patches the record in place.
 */
#include "common/modMinMax.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "toolkit/c_numbers.h"
#include "toolkit/error.h"
#include "toolkit/variant.h"

namespace qel {

namespace {

// No separator goes between the parts: the form "frmDS" and the item "Left" give "frmDSLeft", so
// renaming a form loses its stored placement.
std::string keyOf(const Form& form, const char* item) { return form.name() + item; }

// A stored length as whole twips: the text read as a single-precision number. Nothing when the
// key is missing or its text cannot be read as a length: the form keeps its current value.
std::optional<int> readLength(SettingsStore& store, const Form& form, const char* item,
                              const RegionalSettings& regional) {
    std::string text = store.GetSetting(kPlacementApp, kPlacementSection, keyOf(form, item));
    if (text.empty()) return std::nullopt;
    try {
        double value = Variant(text).toDouble(regional);
        // Written as a negated comparison so that a NaN, which fails every comparison, is refused
        // too. It must come before the narrowing to float below.
        if (!(std::fabs(value) <= FLT_MAX)) return std::nullopt;
        double twips = roundHalfEven(static_cast<double>(static_cast<float>(value)));
        // Checked while still a double, because converting an out-of-range value to int is
        // undefined.
        if (twips < INT_MIN || twips > INT_MAX) return std::nullopt;
        return static_cast<int>(twips);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<WindowState> readState(SettingsStore& store, const Form& form,
                                     const RegionalSettings& regional) {
    std::string text =
        store.GetSetting(kPlacementApp, kPlacementSection, keyOf(form, "WindowState"));
    if (text.empty()) return std::nullopt;
    try {
        int16_t state = Variant(text).toInteger(regional);
        if (state < 0 || state > 2) return std::nullopt;
        return static_cast<WindowState>(state);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Seven significant digits hold whole lengths up to 9999999 twips exactly; a longer one is
// rounded, as 12345678 becomes "1.234568E+07".
void saveLength(SettingsStore& store, const Form& form, const char* item, int value,
                const RegionalSettings& regional) {
    store.SaveSetting(kPlacementApp, kPlacementSection, keyOf(form, item),
                      singleToText(static_cast<float>(value), regional));
}

// The part of a window that must lie on a screen for a person to reach its caption bar and
// drag it: 100 pixels of the top 30 (less for a smaller window).
constexpr int kReachableWidth = 100 * kTwipsPerPixel;
constexpr int kReachableHeight = 30 * kTwipsPerPixel;

// An overlap is the smaller far edge minus the larger near edge, and is negative when the two lie
// apart. With a screen from 0 to 15360, a window at left 14000 and 6000 wide overlaps by 1360,
// which is under the 1500 twips needed. Vertically just the top strip counts, so a visible lower
// half does not help.
bool reachable(const ScreenArea& s, int left, int top, int width, int height) {
    const int needW = std::min(width, kReachableWidth), needH = std::min(height, kReachableHeight);
    const long overlapW =
        std::min<long>(static_cast<long>(left) + width, static_cast<long>(s.left) + s.width) -
        std::max(left, s.left);
    const long overlapH =
        std::min<long>(static_cast<long>(top) + needH, static_cast<long>(s.top) + s.height) -
        std::max(top, s.top);
    return overlapW >= needW && overlapH >= needH;
}

}  // namespace

void keepOnScreen(Form& form, const std::vector<ScreenArea>& screens) {
    if (screens.empty() || form.windowState() != WindowState::Normal) return;
    const int l = form.left(), t = form.top(), w = form.width(), h = form.height();
    // One screen must show enough by itself; parts on two screens are not added up.
    for (const ScreenArea& s : screens)
        if (reachable(s, l, t, w, h)) return;
    // Onto the screen nearest to where the window would have been, whole if it fits.
    auto distance = [&](const ScreenArea& s) {
        // The squared distance from the window's centre to the screen's rectangle, 0 when the
        // centre lies inside it.
        const double cx = l + w / 2.0, cy = t + h / 2.0;
        const double dx = std::max({s.left - cx, 0.0, cx - (s.left + s.width)});
        const double dy = std::max({s.top - cy, 0.0, cy - (s.top + s.height)});
        return dx * dx + dy * dy;
    };
    const ScreenArea& s = *std::min_element(
        screens.begin(), screens.end(),
        [&](const ScreenArea& a, const ScreenArea& b) { return distance(a) < distance(b); });
    // Shrinking comes first: it keeps the upper bound of each clamp from falling below the lower
    // one. On a screen from 0 to 15360, a window 6000 wide at left 20000 moves to 9360.
    const int nw = std::min(w, s.width), nh = std::min(h, s.height);
    const int nl = std::clamp(l, s.left, s.left + s.width - nw);
    const int nt = std::clamp(t, s.top, s.top + s.height - nh);
    form.move(nl, nt, nw, nh);
}

std::string singleToText(float value, const RegionalSettings& regional) {
    // Catches negative zero as well, which would print as "-0".
    if (value == 0) return "0";
    char buf[48];
    // The search below looks for '.', so the number has to be printed with a point.
    CNumbers cForm;
    std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(value));
    std::string s(buf);
    auto dot = s.find('.');
    if (dot != std::string::npos) s.replace(dot, 1, regional.decimalSeparator);
    return s;
}

int32_t twipsToPixels(int twips) {
    return static_cast<int32_t>(roundHalfEven(static_cast<double>(twips) / kTwipsPerPixel));
}

void LoadWindowPlacement(Form& form, bool KeepSize, SettingsStore& store,
                         const RegionalSettings& regional) {
    if (auto state = readState(store, form, regional)) form.setWindowState(*state);
    // Minimised or maximised, the window keeps its designed normal placement.
    if (form.windowState() != WindowState::Normal) return;
    if (auto v = readLength(store, form, "Left", regional)) form.setLeft(*v);
    if (auto v = readLength(store, form, "Top", regional)) form.setTop(*v);
    if (!KeepSize) {
        // A size must be a size: zero or less counts as unreadable.
        if (auto v = readLength(store, form, "Width", regional); v && *v > 0) form.setWidth(*v);
        if (auto v = readLength(store, form, "Height", regional); v && *v > 0) form.setHeight(*v);
    }
    // Comes last because the check needs the final size as well as the position. It also runs when
    // nothing was stored.
    keepOnScreen(form, form.desktop().screens());
}

void SaveWindowPlacement(Form& form, bool KeepSize, SettingsStore& store,
                         const RegionalSettings& regional) {
    store.SaveSetting(kPlacementApp, kPlacementSection, keyOf(form, "WindowState"),
                      std::to_string(static_cast<int>(form.windowState())));
    // Only the normal placement is worth keeping; a maximised window keeps the last one.
    if (form.windowState() != WindowState::Normal) return;
    saveLength(store, form, "Left", form.left(), regional);
    saveLength(store, form, "Top", form.top(), regional);
    if (KeepSize) return;
    saveLength(store, form, "Width", form.width(), regional);
    saveLength(store, form, "Height", form.height(), regional);
}

void SetMinMax(Form& form, Subclass& subclass) {
    subclass.setHWnd(form.hWnd());
    subclass.addMessage(kWmGetMinMaxInfo);
}

void MinMaxMessage(int32_t& msg, intptr_t /*wParam*/, intptr_t& lParam, int32_t& result,
                   int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight) {
    if (msg != kWmGetMinMaxInfo || lParam == 0) return;
    // Five pairs of x and y: elements 6 and 7 are the minimum tracking size, 8 and 9 the maximum.
    // The others go back as they came.
    int32_t v[10];
    static_assert(sizeof v == sizeof(MinMaxInfo));
    std::memcpy(v, reinterpret_cast<const void*>(lParam), sizeof v);
    v[6] = minWidth;
    v[7] = minHeight;
    if (maxWidth > 0) v[8] = maxWidth;
    if (maxHeight > 0) v[9] = maxHeight;
    std::memcpy(reinterpret_cast<void*>(lParam), v, sizeof v);
    result = 0;
}

// Converts once, when the handler is installed: 6600 twips become 440 pixels. The -1 maxima leave
// the record's own limits in place. The handler gets the query once SetMinMax has asked for that
// message.
void KeepMinimumSize(Subclass& subclass, int32_t minWidthTwips, int32_t minHeightTwips) {
    subclass.onMessage = [minW = twipsToPixels(minWidthTwips),
                          minH = twipsToPixels(minHeightTwips)](int32_t& msg, intptr_t wParam,
                                                                intptr_t& lParam, int32_t& result) {
        MinMaxMessage(msg, wParam, lParam, result, minW, minH, -1, -1);
    };
}

}  // namespace qel
