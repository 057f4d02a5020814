#pragma once
// The progress window of one run (not modal): the report's name, the phase, the rows so far
// and their sheet, rows per second, the elapsed time and Cancel; once the run ended, how it
// ended with Open, Show folder and Warnings. It reads the run's progress on a timer, so it
// changes at most four times a second however fast the rows come.
#include <QWidget>

#include <QTimer>
#include <memory>

#include "host/report_runs.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace qel::host {

class RunWindow : public QWidget {
  public:
    static constexpr int kRefreshMs = 250;

    // `runs` gives the actions on the finished run and "Open when done"; without it they are
    // not offered.
    RunWindow(std::shared_ptr<RunJob> job, ReportRuns* runs, QWidget* parent = nullptr);

    const std::shared_ptr<RunJob>& job() const { return job_; }
    // Shows how the run ended.
    void showEnd(const RunView& view);
    // How often the window has shown the run's progress.
    int refreshes() const { return refreshes_; }

    QLabel* nameLabel = nullptr;
    QLabel* phaseLabel = nullptr;
    QLabel* rowsLabel = nullptr;
    QLabel* speedLabel = nullptr;
    QLabel* clockLabel = nullptr;
    QProgressBar* busy = nullptr;
    QCheckBox* openWhenDone = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* folderButton = nullptr;
    QPushButton* warningsButton = nullptr;
    QPushButton* closeButton = nullptr;

  private:
    void refresh();

    std::shared_ptr<RunJob> job_;
    ReportRuns* runs_;
    QTimer timer_;
    int refreshes_ = 0;
    RunView end_;
};

}  // namespace qel::host
