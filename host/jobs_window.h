#pragma once
// The jobs of the team's workers (not modal): state, worker, progress and result of each job,
// newest first, with Cancel for a queued or running one. The main window keeps it up to date.
#include <QWidget>

#include "host/team_jobs.h"

class QPushButton;
class QTreeWidget;

namespace qel::host {

class JobsWindow : public QWidget {
  public:
    JobsWindow(TeamJobs& jobs, QWidget* parent = nullptr);

    // Shows the jobs as last read; reload() reads them first.
    void fill();
    void reload();

    QTreeWidget* list = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* closeButton = nullptr;

  private:
    void selectionChanged();
    int selectedRow() const;

    TeamJobs& jobs_;
};

}  // namespace qel::host
