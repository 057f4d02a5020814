/*
 * Shows one report run while it goes on and how it ended. A timer polls the job and refresh writes
 * its figures into the labels, so the window takes nothing from the run directly. Cancel only asks
 * the job to stop; the window stays in its running form until showEnd is called from outside.
 * showEnd stops the timer, keeps the final view for the action buttons and swaps Cancel for Close.
 */
#include "host/run_window.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qel::host {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

RunWindow::RunWindow(std::shared_ptr<RunJob> job, ReportRuns* runs, QWidget* parent)
    : QWidget(parent, Qt::Window), job_(std::move(job)), runs_(runs) {
    setObjectName("RunWindow");
    setWindowTitle(tr("Running '%1'").arg(q(job_->reportName())));
    setAttribute(Qt::WA_DeleteOnClose);

    nameLabel = new QLabel(q(job_->reportName()), this);
    QFont bold = nameLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    nameLabel->setFont(bold);
    phaseLabel = new QLabel(this);
    phaseLabel->setObjectName("phase");
    phaseLabel->setWordWrap(true);
    phaseLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rowsLabel = new QLabel(this);
    rowsLabel->setObjectName("rows");
    speedLabel = new QLabel(this);
    speedLabel->setObjectName("speed");
    clockLabel = new QLabel(this);
    clockLabel->setObjectName("elapsed");
    busy = new QProgressBar(this);
    busy->setRange(0, 0);  // how many rows will come is not known
    busy->setTextVisible(false);

    auto* figures = new QFormLayout;
    figures->addRow(tr("Rows:"), rowsLabel);
    figures->addRow(tr("Speed:"), speedLabel);
    figures->addRow(tr("Elapsed:"), clockLabel);

    openWhenDone = new QCheckBox(tr("Open when done"), this);
    openWhenDone->setVisible(runs_ != nullptr);
    if (runs_) {
        // Set before the signal is connected, so showing the stored choice does not write it back.
        openWhenDone->setChecked(runs_->openWhenDone());
        connect(openWhenDone, &QCheckBox::toggled, this,
                [this](bool on) { runs_->setOpenWhenDone(on); });
    }

    cancelButton = new QPushButton(tr("Cancel"), this);
    openButton = new QPushButton(tr("&Open"), this);
    folderButton = new QPushButton(tr("Show &folder"), this);
    warningsButton = new QPushButton(tr("&Warnings"), this);
    closeButton = new QPushButton(tr("Close"), this);
    // Hidden until showEnd, because their handlers need the final view.
    for (QPushButton* b : {openButton, folderButton, warningsButton, closeButton}) b->hide();
    // Only a request: the run may go on for a while. The button is disabled so that it is asked
    // once, and refresh leaves the "Cancelling..." text alone from then on.
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        job_->cancel();
        cancelButton->setEnabled(false);
        phaseLabel->setText(tr("Cancelling..."));
    });
    // No null check on runs_ here or in the next two handlers: showEnd makes these buttons visible
    // only when runs_ is set.
    connect(openButton, &QPushButton::clicked, this,
            [this] { runs_->openWorkbook(end_.result.path); });
    connect(folderButton, &QPushButton::clicked, this,
            [this] { runs_->showFolder(end_.result.path); });
    connect(warningsButton, &QPushButton::clicked, this,
            [this] { runs_->showWarnings(end_.reportName, end_.result.warnings); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openWhenDone);
    buttons->addStretch(1);
    for (QPushButton* b : {openButton, folderButton, warningsButton, cancelButton, closeButton})
        buttons->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nameLabel);
    layout->addWidget(phaseLabel);
    layout->addWidget(busy);
    layout->addLayout(figures);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(460, 230);

    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_.start();
    // Fills the labels at once; the first timer tick comes only after 250 ms.
    refresh();
}

void RunWindow::refresh() {
    // One copy of the view feeds all labels, so they show the same moment of the run.
    const RunView v = job_->view();
    ++refreshes_;
    if (!job_->cancelRequested()) phaseLabel->setText(q(phaseText(v.progress)));
    const std::string rows = rowsText(v.progress);
    rowsLabel->setText(rows.empty() ? QStringLiteral("-") : q(rows));
    const std::string speed = speedText(v.progress);
    speedLabel->setText(speed.empty() ? QStringLiteral("-") : q(speed));
    clockLabel->setText(q(clockText(v.elapsed)));
}

void RunWindow::showEnd(const RunView& v) {
    // Stopped first, or a later tick would write progress over the final texts.
    timer_.stop();
    end_ = v;
    busy->hide();
    cancelButton->hide();
    closeButton->show();
    closeButton->setDefault(true);
    clockLabel->setText(q(clockText(v.elapsed)));
    switch (v.outcome) {
        case RunOutcome::Done: {
            setWindowTitle(tr("Done: '%1'").arg(q(v.reportName)));
            phaseLabel->setText(q(summaryText(v.reportName, v.result)));
            // The final figures go through the same formatters as the progress, by way of a
            // RunProgress made from the result.
            rowsLabel->setText(q(rowsText(
                RunProgress{RunPhase::Done, v.result.rows, v.result.sheets, v.result.seconds})));
            speedLabel->setText(q(speedText(
                RunProgress{RunPhase::Done, v.result.rows, v.result.sheets, v.result.seconds})));
            const bool actions = runs_ != nullptr;
            openButton->setVisible(actions);
            folderButton->setVisible(actions);
            warningsButton->setVisible(actions);
            warningsButton->setText(tr("&Warnings (%1)").arg(v.result.warnings.size()));
            // With no warnings the button stays visible as "Warnings (0)" but cannot be pressed.
            warningsButton->setEnabled(!v.result.warnings.empty());
            break;
        }
        // Here and in the failed case the rows and speed keep the last figures refresh wrote, and
        // the action buttons stay hidden.
        case RunOutcome::Cancelled:
            setWindowTitle(tr("Cancelled: '%1'").arg(q(v.reportName)));
            phaseLabel->setText(v.error ? q(v.error->Description()) : tr("Cancelled."));
            break;
        case RunOutcome::Failed:
        // A view that still says Running when the end is shown is treated as a failure.
        case RunOutcome::Running:
            setWindowTitle(tr("Failed: '%1'").arg(q(v.reportName)));
            phaseLabel->setText(v.error ? q(v.error->Description()) : tr("The run failed."));
            break;
    }
}

}  // namespace qel::host
