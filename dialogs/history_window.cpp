/*
 * Shows the saved versions of one report or one macro's text, compares two of them and restores an
 * older one. LoadVersions reads the history into reports_ or macros_, newest first, and list rows
 * and combo items carry indexes into that vector in their tags. Picking a row runs SelectVersion,
 * which sets both combos and ends in ShowDiff; picking in a combo runs ShowDiff alone. Restoring
 * acts on the list's row, whatever the combos compare, and then reads everything again, because
 * the indexes hold only for the vector they were made from.
 */
#include "dialogs/history_window.h"

#include "common/modMain.h"
#include "library/application.h"
#include "library/line_diff.h"

namespace qel {

namespace {

// A fixed pitch keeps the columns of one diff line under those of the next, so shifted or indented
// text can be compared by eye.
const Font kFixedPitch{"Courier New", 8.25, false, 0};

std::string versionKey(int64_t version) { return "v" + std::to_string(version); }

// A text's diff under its heading, or the heading with "no change".
std::string textSection(const std::string& heading, const std::string& from,
                        const std::string& to) {
    // An empty diff is taken to mean equal texts: equal SQL gives "SQL: no change", differing SQL
    // gives "SQL:" with the diff starting on the next line.
    const std::string diff = unifiedDiff(diffLines(from, to));
    return heading + (diff.empty() ? ": no change\n" : ":\n" + diff);
}

// Spells out an empty value, so a cleared setting reads as "abc" -> (empty) and not as a bare pair
// of quotes.
std::string quoted(const std::string& text) {
    return text.empty() ? "(empty)" : "\"" + text + "\"";
}

}  // namespace

// The two buttons are built with picSB as their parent, and members are built in the order the
// class declares them, so picSB must stay declared ahead of both.
frmHistory::frmHistory(Runtime& rt)
    : Form("frmHistory", rt.desktop()),
      lblVersions(this, "lblVersions"),
      lstVersions(this, "lstVersions"),
      lblFrom(this, "lblFrom"),
      lblTo(this, "lblTo"),
      cmbFrom(this, "cmbFrom"),
      cmbTo(this, "cmbTo"),
      txtDiff(this, "txtDiff"),
      picSB(this, "picSB"),
      cmdRestore(&picSB, "cmdRestore"),
      cmdClose(&picSB, "cmdClose"),
      rt_(rt) {
    setCaption("History");
    move(0, 0, 11400, 8400);
    lblVersions.setCaption("Versions, newest first:");
    lblVersions.move(120, 120, 6000, 255);
    lstVersions.columnHeaders().add(0, "Version", "Version", 1500);
    lstVersions.columnHeaders().add(0, "By", "Saved by", 2200);
    lstVersions.columnHeaders().add(0, "When", "Saved on", 2200);
    lstVersions.columnHeaders().add(0, "What", "What changed", 4900);
    lstVersions.move(120, 420, 11040, 2400);
    lblFrom.setCaption("Compare");
    lblFrom.move(120, 3000, 900, 255);
    cmbFrom.move(1080, 2940, 3600, 330);
    lblTo.setCaption("with");
    lblTo.move(4800, 3000, 600, 255);
    cmbTo.move(5400, 2940, 3600, 330);
    txtDiff.setMultiLine(true);
    txtDiff.setLocked(true);
    txtDiff.setFont(kFixedPitch);
    txtDiff.move(120, 3420, 11040, 3840);
    picSB.setAlign(2);
    picSB.move(0, 7380, 11280, 600);
    cmdRestore.setCaption("&Restore this version");
    cmdRestore.move(120, 112, 2400, 375);
    cmdClose.setCaption("&Close");
    cmdClose.setCancel(true);
    cmdClose.move(9960, 112, 1200, 375);

    // The handlers capture this, so the form must stay at one address for as long as its controls
    // can call them.
    onResize = [this] { Form_Resize(); };
    lstVersions.onItemClick = [this](ListItem& item) { lstVersions_ItemClick(item); };
    cmbFrom.onClick = [this] { cmbFrom_Click(); };
    cmbTo.onClick = [this] { cmbTo_Click(); };
    cmdRestore.onClick = [this] { cmdRestore_Click(); };
    cmdClose.onClick = [this] { cmdClose_Click(); };
}

frmHistory::~frmHistory() = default;

void frmHistory::LoadMe(const std::string& ownerCode, int32_t id, const std::string& name) {
    // Only "m" selects the macro branch; whatever else comes in is treated as a report.
    report_ = ownerCode != "m";
    id_ = id;
    name_ = name;
    // Cleared on each call, so a restore made during an earlier showing is not reported again.
    isRestored = false;
    setCaption((report_ ? "History of report " : "History of macro ") + quoted(name));
    LoadVersions();
    show(true);
}

// Both branches fill the same three parallel vectors (versions, stamps, whats), and the one loop
// further down turns them into rows. Entry i must describe the same version in all three.
void frmHistory::LoadVersions() {
    Application& app = rt_.app();
    std::vector<std::string> labels, whats;
    std::vector<int64_t> versions;
    std::vector<std::pair<std::string, double>> stamps;
    if (report_) {
        // The read comes before the controls are cleared, so when it throws, the list and the
        // combos keep the rows they had.
        reports_ = app.GetReportHistory(id_);
        for (size_t i = 0; i < reports_.size(); ++i) {
            const ReportVersion& v = reports_[i];
            versions.push_back(v.version);
            stamps.emplace_back(v.changedByName, v.changedAt);
            // The older neighbour sits at i + 1. With versions 5, 4, 3, row 0 tells what changed
            // from 4 to 5, row 1 from 3 to 4, and row 2 has nothing before it and says "created".
            whats.push_back(i + 1 < reports_.size()
                                ? changeSummary(changedFields(reports_[i + 1].state, v.state))
                                : "created");
        }
    } else {
        macros_ = app.GetMacroTextHistory(id_);
        for (size_t i = 0; i < macros_.size(); ++i) {
            const MacroTextVersion& v = macros_[i];
            versions.push_back(v.version);
            stamps.emplace_back(v.changedByName, v.changedAt);
            if (i + 1 == macros_.size()) {
                whats.push_back("created");
                continue;
            }
            const auto diff = diffLines(macros_[i + 1].text, v.text);
            size_t changed = 0;
            // The comparison adds 1 for each diff entry that is not Same: two such entries give "2
            // lines changed", one gives "1 line changed".
            for (const DiffLine& l : diff) changed += l.op != DiffLine::Op::Same;
            whats.push_back(changed == 0 ? "no change"
                                         : std::to_string(changed) +
                                               (changed == 1 ? " line" : " lines") + " changed");
        }
    }
    lstVersions.clear();
    cmbFrom.comboItems().clear();
    cmbTo.comboItems().clear();
    for (size_t i = 0; i < versions.size(); ++i) {
        const bool current = i == 0;
        const std::string label = std::to_string(versions[i]) + (current ? " (current)" : "");
        ListItem& row = lstVersions.listItems().add(0, versionKey(versions[i]), label);
        // The tag holds the index into the history vector, not the version number; the click
        // handlers and PickedIndex read it back as such.
        row.setTag(Variant(static_cast<int32_t>(i)));
        row.setSubItem(1, stamps[i].first);
        row.setSubItem(
            2, stamps[i].second > 0 ? rt_.regional().formatGeneralDate(stamps[i].second) : "");
        row.setSubItem(3, whats[i]);
        const std::string comboText = "Version " + label;
        cmbFrom.comboItems()
            .add(0, versionKey(versions[i]), comboText)
            .setTag(Variant(static_cast<int32_t>(i)));
        cmbTo.comboItems()
            .add(0, versionKey(versions[i]), comboText)
            .setTag(Variant(static_cast<int32_t>(i)));
    }
    SelectVersion(0);
}

void frmHistory::SelectVersion(size_t index) {
    const size_t count = static_cast<size_t>(lstVersions.listItems().count());
    if (count == 0) return;
    // The collections count from 1 and the vectors from 0, hence the + 1 here and for the combos.
    ListItem& row = lstVersions.listItems().item(static_cast<int>(index) + 1);
    lstVersions.setSelectedItem(&row);
    // The oldest version has no predecessor and is compared with itself. With three versions,
    // index 1 is compared with 2, and index 2 with 2, which shows no change.
    const size_t older = index + 1 < count ? index + 1 : index;
    cmbTo.comboItems().item(static_cast<int>(index) + 1).setSelected(true);
    cmbFrom.comboItems().item(static_cast<int>(older) + 1).setSelected(true);
    // The current version is the one stored: there is nothing to restore.
    cmdRestore.setEnabled(index != 0);
    ShowDiff();
}

size_t frmHistory::PickedIndex(const ImageCombo& combo) const {
    // Without a selection the answer is 0, the newest version. That index is out of range for an
    // empty history, so ShowDiff checks both indexes before using them.
    const ComboItem* item = combo.selectedItem();
    return item ? static_cast<size_t>(item->tag().toLong()) : 0;
}

std::string frmHistory::ReportDiff(const ReportVersion& from, const ReportVersion& to) const {
    const ReportRecord& a = from.state;
    const ReportRecord& b = to.state;
    // A record may come without its data part; its SQL then counts as empty text.
    auto sql = [](const ReportRecord& r) { return r.data ? r.data->sqlString : std::string(); };
    std::string out = textSection("SQL", sql(a), sql(b));
    out += "\n" + textSection("Macro text", a.excel.macroText, b.excel.macroText);
    out += "\nSettings:";
    std::vector<FieldChange> fields;
    // The SQL and the macro text already have their own sections above. Left in, they would appear
    // a second time as whole quoted texts, and a version that changed only its SQL could not say
    // "Settings: no change".
    for (FieldChange& c : changedFields(a, b))
        if (c.field != "SQL" && c.field != "Macro text") fields.push_back(std::move(c));
    if (fields.empty()) return out + " no change\n";
    out += "\n";
    for (const FieldChange& c : fields)
        out += "  " + c.field + ": " + quoted(c.before) + " -> " + quoted(c.after) + "\n";
    return out;
}

void frmHistory::ShowDiff() {
    const size_t from = PickedIndex(cmbFrom);
    const size_t to = PickedIndex(cmbTo);
    std::string text;
    if (report_) {
        if (from < reports_.size() && to < reports_.size())
            text = ReportDiff(reports_[from], reports_[to]);
    } else if (from < macros_.size() && to < macros_.size()) {
        text = textSection("Macro text", macros_[from].text, macros_[to].text);
    }
    // When an index was out of range the text is still empty, so the box is cleared and keeps no
    // earlier diff.
    txtDiff.setText(std::move(text));
}

void frmHistory::lstVersions_ItemClick(ListItem& item) {
    Trapped(rt_, "lstVersions_ItemClick()",
            [&] { SelectVersion(static_cast<size_t>(item.tag().toLong())); });
}

void frmHistory::cmbFrom_Click() {
    Trapped(rt_, "cmbFrom_Click()", [&] { ShowDiff(); });
}

void frmHistory::cmbTo_Click() {
    Trapped(rt_, "cmbTo_Click()", [&] { ShowDiff(); });
}

void frmHistory::cmdRestore_Click() {
    Trapped(rt_, "cmdRestore_Click()", [&] {
        const ListItem* row = lstVersions.selectedItem();
        if (!row) return;
        const auto index = static_cast<size_t>(row->tag().toLong());
        // Row 0 is the current version. The button is disabled for it, and this check holds even
        // if the click arrives some other way.
        if (index == 0) return;
        const int64_t version = report_ ? reports_[index].version : macros_[index].version;
        // Both numbers are taken before the question and passed on unchanged, so the library
        // checks against the list the person was looking at.
        const int64_t current = report_ ? reports_[0].version : macros_[0].version;
        const std::string prompt = "Restore version " + std::to_string(version) + " of " +
                                   quoted(name_) + "? It is saved as a new version; version " +
                                   std::to_string(current) + " stays in the history.";
        if (rt_.desktop().msgBox(prompt, mb::kYesNo | mb::kQuestion | mb::kDefaultButton2,
                                 "Quelora") != mb::kYes)
            return;
        // Based on the version this window showed as current: a save since then is refused.
        if (report_)
            rt_.app().RestoreReportVersion(id_, version, current);
        else
            rt_.app().RestoreMacroTextVersion(id_, version, current);
        // Set before the reload: should LoadVersions throw, the caller still learns that the
        // stored item has changed.
        isRestored = true;
        LoadVersions();
    });
}

void frmHistory::cmdClose_Click() { hide(); }

void frmHistory::Form_Resize() {
    Ignoring([&] {
        if (windowState() == WindowState::Minimized) return;
        // At the designed width of 11400 this gives 11040, the width the constructor sets: 120 is
        // left free on the left, the rest on the right.
        const int w = width() - 240 - 120;
        const int h = height() - 375;
        lstVersions.move(120, 420, w, lstVersions.height());
        // At a height of 8400, h is 8025 and the box gets 3885. The floor of 600 keeps the height
        // from shrinking to nothing or going negative in a low window.
        txtDiff.move(120, 3420, w, std::max(600, h - 3420 - 720));
        cmdClose.move(picSB.width() - 1320, 112, 1200, 375);
    });
}

}  // namespace qel
