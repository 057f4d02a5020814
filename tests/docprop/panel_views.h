#pragma once
// What a person sees of the panel, read back for assertions: the tabs, the visible frame, the
// geometry of a control, the ShowError box.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "docprop/docprop.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel::testing {

inline std::vector<std::string> tabKeys(const DocProp& p) {
    std::vector<std::string> keys;
    for (const Tab& t : p.TabStrip1.tabs()) keys.push_back(t.key());
    return keys;
}

inline std::vector<std::string> tabCaptions(const DocProp& p) {
    std::vector<std::string> captions;
    for (const Tab& t : p.TabStrip1.tabs()) captions.push_back(t.caption());
    return captions;
}

// The names of the frames that are visible, in the order of the tabs as designed.
inline std::vector<std::string> visibleFrames(const DocProp& p) {
    std::vector<std::string> names;
    for (const Frame* f :
         {&p.fraGeneral, &p.fraDatabase, &p.fraExcel, &p.fraMacro, &p.fraRelated, &p.fraWhereUsed})
        if (f->visible()) names.push_back(f->name());
    return names;
}

using Geometry = std::array<int, 4>;
inline Geometry geometry(const Control& c) { return {c.left(), c.top(), c.width(), c.height()}; }

// The ShowError box of a caught error: its four lines, the stop icon, OK and "Quelora".
inline void expectErrorBox(const MsgBoxCall& m, int32_t number, const std::string& description,
                           const std::string& source, const std::string& origin) {
    EXPECT_EQ(m.prompt, "Number : " + std::to_string(number) + "\rDescription : " + description +
                            "\rSource : " + source + "\rOrigin : " + origin);
    EXPECT_EQ(m.icon(), mb::kCritical);
    EXPECT_EQ(m.buttons(), mb::kOKOnly);
    EXPECT_EQ(m.title, "Quelora");
}

// The same when only the number and the origin are fixed.
inline void expectErrorBox(const MsgBoxCall& m, int32_t number, const std::string& origin) {
    EXPECT_EQ(m.prompt.rfind("Number : " + std::to_string(number) + "\r", 0), 0u) << m.prompt;
    EXPECT_TRUE(m.prompt.ends_with("\rOrigin : " + origin)) << m.prompt;
    EXPECT_EQ(m.icon(), mb::kCritical);
    EXPECT_EQ(m.buttons(), mb::kOKOnly);
    EXPECT_EQ(m.title, "Quelora");
}

}  // namespace qel::testing
