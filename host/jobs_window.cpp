/*
 * Shows the jobs that TeamJobs holds as a flat list and lets the person cancel one. fill() makes
 * one item per row in the order of jobs_.rows(), so an item's index in the list is its row's index
 * there, and cancelling hands that index back to TeamJobs. reload() has the jobs read before it
 * fills; fill() alone suits a caller that has just read them. The window keeps a reference to the
 * TeamJobs, which has to outlive it.
 */
#include "host/jobs_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qel::host {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
bool active(JobState s) { return s == JobState::Queued || s == JobState::Running; }
}  // namespace

JobsWindow::JobsWindow(TeamJobs& jobs, QWidget* parent) : QWidget(parent, Qt::Window), jobs_(jobs) {
    setObjectName("JobsWindow");
    setWindowTitle(tr("Jobs of the team's workers"));
    // Closing deletes the window, so a holder needs a pointer that turns null by itself.
    setAttribute(Qt::WA_DeleteOnClose);

    list = new QTreeWidget(this);
    list->setObjectName("jobs");
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headers;
    for (const std::string& c : jobColumns()) headers << q(c);
    list->setHeaderLabels(headers);

    cancelButton = new QPushButton(tr("&Cancel job"), this);
    refreshButton = new QPushButton(tr("&Refresh"), this);
    closeButton = new QPushButton(tr("Close"), this);
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        if (int row = selectedRow(); row >= 0 && jobs_.cancel(static_cast<size_t>(row))) reload();
    });
    connect(refreshButton, &QPushButton::clicked, this, [this] { reload(); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(refreshButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    resize(1000, 360);
    reload();
}

void JobsWindow::reload() {
    jobs_.reload();
    fill();
}

void JobsWindow::fill() {
    // The selection stays on its job.
    const int row = selectedRow();
    const int64_t selected = row >= 0 ? jobs_.rows()[static_cast<size_t>(row)].job.id : 0;
    list->clear();
    QTreeWidgetItem* keep = nullptr;
    for (const JobRow& r : jobs_.rows()) {
        auto* item = new QTreeWidgetItem(list);
        for (size_t c = 0; c < r.cells.size(); ++c)
            item->setText(static_cast<int>(c), q(r.cells[c]));
        item->setTextAlignment(0, Qt::AlignRight);
        item->setToolTip(5, q(r.job.target));
        if (r.job.id == selected) keep = item;
    }
    // The last column is left out: the header stretches it over the width that remains.
    for (int c = 0; c < list->columnCount() - 1; ++c) list->resizeColumnToContents(c);
    if (!keep && list->topLevelItemCount() > 0) keep = list->topLevelItem(0);
    if (keep) list->setCurrentItem(keep);
    // A list that was and stays empty signals no change of selection, and Cancel would stay
    // enabled.
    selectionChanged();
}

int JobsWindow::selectedRow() const {
    const QTreeWidgetItem* item = list->currentItem();
    if (!item) return -1;
    const int row = list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    // Between a read and the refill the list can hold more items than there are rows, so the index
    // is checked before it is used on them.
    return row >= 0 && static_cast<size_t>(row) < jobs_.rows().size() ? row : -1;
}

void JobsWindow::selectionChanged() {
    const int row = selectedRow();
    cancelButton->setEnabled(row >= 0 && active(jobs_.rows()[static_cast<size_t>(row)].job.state));
}

}  // namespace qel::host
