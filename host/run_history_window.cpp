/*
 * Shows a report's run history in a tree and offers its actions as buttons. The window holds no
 * run data in the tree beyond texts: the index of the current item is the index into history_, and
 * the actions pass it on. Every reload therefore rebuilds the tree from the rows in their order
 * and then sets the buttons anew.
 */
#include "host/run_history_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "library/records.h"

namespace qel::host {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
// The columns whose figures are right-aligned.
bool isFigure(size_t column) { return (column >= 3 && column <= 7); }
}  // namespace

RunHistoryWindow::RunHistoryWindow(Runtime& rt, int32_t idReport, const std::string& reportName,
                                   QWidget* parent)
    : QWidget(parent, Qt::Window), idReport_(idReport), history_(rt, idReport, reportName) {
    setObjectName("RunHistoryWindow");
    setWindowTitle(tr("Run history of '%1'").arg(q(reportName)));
    // Closing deletes the window, so it must be created with new, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    list = new QTreeWidget(this);
    list->setObjectName("runs");
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headers;
    for (const std::string& c : runHistoryColumns()) headers << q(c);
    list->setHeaderLabels(headers);

    openButton = new QPushButton(tr("&Open workbook"), this);
    warningsButton = new QPushButton(tr("&Warnings"), this);
    refreshButton = new QPushButton(tr("&Refresh"), this);
    closeButton = new QPushButton(tr("Close"), this);
    connect(openButton, &QPushButton::clicked, this, [this] {
        if (int row = selectedRow(); row >= 0) history_.openWorkbook(static_cast<size_t>(row));
    });
    connect(warningsButton, &QPushButton::clicked, this, [this] {
        if (int row = selectedRow(); row >= 0) history_.showWarnings(static_cast<size_t>(row));
    });
    connect(refreshButton, &QPushButton::clicked, this, [this] { reload(); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    connect(list, &QTreeWidget::itemActivated, this, [this] {
        if (int row = selectedRow(); row >= 0) history_.openWorkbook(static_cast<size_t>(row));
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openButton);
    buttons->addWidget(warningsButton);
    buttons->addStretch(1);
    buttons->addWidget(refreshButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    resize(1180, 360);
    reload();
}

void RunHistoryWindow::reload() {
    history_.reload();
    list->clear();
    // Items are added in row order, and selectedRow relies on it. Sorting the tree would make the
    // buttons act on a different run.
    for (const RunHistoryRow& row : history_.rows()) {
        auto* item = new QTreeWidgetItem(list);
        for (size_t c = 0; c < row.cells.size(); ++c) {
            item->setText(static_cast<int>(c), q(row.cells[c]));
            if (isFigure(c)) item->setTextAlignment(static_cast<int>(c), Qt::AlignRight);
        }
        item->setToolTip(8, q(row.run.errorText));
        item->setToolTip(9, q(row.run.outputPath));
    }
    for (int c = 0; c < list->columnCount(); ++c) list->resizeColumnToContents(c);
    // A long error text would push the later columns out of sight; the tooltip holds it in full.
    list->setColumnWidth(8, std::min(list->columnWidth(8), 300));
    // Selects the first run, so the buttons have something to act on. With no runs nothing becomes
    // current, and the call below disables both buttons.
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
    selectionChanged();
}

// -1 when there is no current item; callers must test for it before casting to size_t.
int RunHistoryWindow::selectedRow() const {
    QTreeWidgetItem* item = list->currentItem();
    return item ? list->indexOfTopLevelItem(item) : -1;
}

void RunHistoryWindow::selectionChanged() {
    const int row = selectedRow();
    // Points into the vector in history_, so it must not be kept beyond a reload.
    const RunRecord* run = row >= 0 ? &history_.rows()[static_cast<size_t>(row)].run : nullptr;
    openButton->setEnabled(run && run->state == RunState::Done);
    warningsButton->setEnabled(run && run->warnings > 0);
}

}  // namespace qel::host
