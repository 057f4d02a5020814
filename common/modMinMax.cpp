#include "common/modMinMax.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/error.h"
#include "toolkit/variant.h"

namespace qel {

namespace {

std::string keyOf(const Form& form, const char* item) { return form.name() + item; }

// A stored length: read as a single-precision number, then to whole twips.
int readLength(SettingsStore& store, const Form& form, const char* item, int current,
               const RegionalSettings& regional) {
    std::string text = store.GetSetting(kPlacementApp, kPlacementSection, keyOf(form, item),
                                        singleToText(static_cast<float>(current), regional));
    double value = Variant(text).toDouble(regional);
    if (!(std::fabs(value) <= FLT_MAX)) throw Error::standard(err::kOverflow);
    double twips = roundHalfEven(static_cast<double>(static_cast<float>(value)));
    if (twips < INT_MIN || twips > INT_MAX) throw Error::standard(err::kOverflow);
    return static_cast<int>(twips);
}

void saveLength(SettingsStore& store, const Form& form, const char* item, int value,
                const RegionalSettings& regional) {
    store.SaveSetting(kPlacementApp, kPlacementSection, keyOf(form, item),
                      singleToText(static_cast<float>(value), regional));
}

}  // namespace

std::string singleToText(float value, const RegionalSettings& regional) {
    if (value == 0) return "0";
    char buf[48];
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
    std::string stateText =
        store.GetSetting(kPlacementApp, kPlacementSection, keyOf(form, "WindowState"),
                         std::to_string(static_cast<int>(form.windowState())));
    int16_t state = Variant(stateText).toInteger(regional);
    if (state < 0 || state > 2) throw Error::standard(err::kInvalidProperty);
    form.setWindowState(static_cast<WindowState>(state));
    // Minimised or maximised, the window keeps its designed normal placement.
    if (form.windowState() != WindowState::Normal) return;
    form.setLeft(readLength(store, form, "Left", form.left(), regional));
    form.setTop(readLength(store, form, "Top", form.top(), regional));
    if (KeepSize) return;
    form.setWidth(readLength(store, form, "Width", form.width(), regional));
    form.setHeight(readLength(store, form, "Height", form.height(), regional));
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

void KeepMinimumSize(Subclass& subclass, int32_t minWidthTwips, int32_t minHeightTwips) {
    subclass.onMessage = [minW = twipsToPixels(minWidthTwips),
                          minH = twipsToPixels(minHeightTwips)](int32_t& msg, intptr_t wParam,
                                                                intptr_t& lParam, int32_t& result) {
        MinMaxMessage(msg, wParam, lParam, result, minW, minH, -1, -1);
    };
}

}  // namespace qel
