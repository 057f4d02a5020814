// The tab strip and the layout of the panel and of each frame.
#include "common/modMain.h"
#include "docprop/docprop.h"

namespace qel {

Frame& DocProp::FrameOfTab(const std::string& key) {
    if (key == "General") return fraGeneral;
    if (key == "Database") return fraDatabase;
    if (key == "Excel") return fraExcel;
    if (key == "Macro") return fraMacro;
    if (key == "Related") return fraRelated;
    if (key == "WhereUsed") return fraWhereUsed;
    throw Error(err::kInvalidCall, "No frame for the tab '" + key + "'");
}

void DocProp::TabStrip1_Click() {
    // No trap of its own: an error goes to whoever ran the selection.
    UserControl_Resize();
    Tab* selected = TabStrip1.selectedItem();
    if (!selected) throw Error::standard(err::kObjectNotSet);
    Frame& shown = FrameOfTab(selected->key());
    for (Frame* f : {&fraGeneral, &fraDatabase, &fraExcel, &fraMacro, &fraRelated, &fraWhereUsed})
        f->setVisible(f == &shown);
}

void DocProp::UserControl_Resize() {
    // A move that the toolkit refuses (a negative size on a tiny panel) is skipped.
    const int w = width(), h = height();
    Ignoring([&] { TabStrip1.move(0, 0, w, h); });
    Ignoring([&] {
        Tab* selected = TabStrip1.selectedItem();
        if (!selected) throw Error::standard(err::kObjectNotSet);
        FrameOfTab(selected->key()).move(90, 360, w - 180, h - 450);
    });
}

void DocProp::LayoutFrame(Frame& frame) {
    const int fw = frame.width(), fh = frame.height();
    auto fit = [](Control& c, int left, int top, int width, int height) {
        Ignoring([&] { c.move(left, top, width, height); });
    };
    if (&frame == &fraGeneral) {
        Control& c = txtRepDescription;
        fit(c, c.left(), c.top(), fw - c.left() - 100, fh - c.top() - 100);
    } else if (&frame == &fraDatabase) {
        Control& c = txtSQLString;
        fit(c, 75, c.top(), fw - 200, fh - c.top() - 100);
    } else if (&frame == &fraExcel) {
        Control& c = grdCols;
        fit(c, 75, c.top(), fw - c.left() - 100, fh - c.top() - 100);
    } else if (&frame == &fraMacro) {
        fit(txtMacro, 75, 1080, fw - 180, fh - 1180);
    } else if (&frame == &fraRelated) {
        fit(lstRelated, 75, 600, fw - 180, fh - 700);
    } else if (&frame == &fraWhereUsed) {
        fit(lstWhereUsed, 75, 600, fw - 180, fh - 700);
    }
}

}  // namespace qel
