#pragma once
// The run history of one report (not modal): its runs newest first with the list's columns,
// and the run's workbook or warnings opened from it.
#include <QWidget>

#include <memory>

#include "host/run_history_list.h"

class QPushButton;
class QTreeWidget;

namespace qel::host {

class RunHistoryWindow : public QWidget {
  public:
    RunHistoryWindow(Runtime& rt, int32_t idReport, const std::string& reportName,
                     QWidget* parent = nullptr);

    int32_t idReport() const { return idReport_; }
    // Reads the runs again (a run may have ended meanwhile).
    void reload();

    QTreeWidget* list = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* warningsButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* closeButton = nullptr;

  private:
    void selectionChanged();
    int selectedRow() const;

    int32_t idReport_;
    RunHistoryList history_;
};

}  // namespace qel::host
