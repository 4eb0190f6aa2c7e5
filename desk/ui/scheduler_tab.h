#pragma once
// The scheduler tab: draws the scheduler's page view and forwards every edit to it. Counters,
// chips, the slider range and the log all come from the core's page model.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "desk/app/workbench_services.h"
#include "desk/ui/activity_list.h"

namespace tav::ui {

class SchedulerTab : public QWidget {
  Q_OBJECT
 public:
  SchedulerTab(WorkbenchServices services, std::function<void()> show_center, QWidget* parent = nullptr);

  // `refresh_scheduler_accounts`: the rows again from the registry, then a redraw.
  void refresh_accounts();
  // Totals recomputed (today's videos may have changed) and everything redrawn in place; while
  // the tab is hidden this waits until it is shown.
  void refresh_totals();
  // The page view into the widgets; rows are rebuilt only when the accounts changed.
  void redraw();
  // The history list, when the history changed.
  void refresh_activity();

  // Widgets, for tests and screenshots.
  QLabel* counter(int i) const { return counters_[static_cast<std::size_t>(i)]; }
  QSlider* slider() const { return slider_; }
  QLabel* slider_value_label() const { return slider_value_; }
  QLabel* slider_max_label() const { return slider_max_; }
  QCheckBox* auto_assign_box() const { return auto_assign_; }
  QLineEdit* target_entry() const { return target_; }
  QPlainTextEdit* task_box() const { return tasks_; }
  QLabel* selected_label() const { return selected_; }
  QLabel* placeholder() const { return placeholder_; }
  QTextEdit* log_view() const { return log_; }
  QLabel* site_profile_label() const { return site_profile_; }
  ActivityList* history() const { return history_; }
  struct Row {
    std::string account_id;
    QLabel* name = nullptr;
    QSpinBox* limit = nullptr;
    QLabel* today = nullptr;
    QLabel* chip = nullptr;
    QCheckBox* enabled = nullptr;
  };
  const std::vector<Row>& rows() const { return rows_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* build_counters();
  QWidget* build_settings();
  QWidget* build_project_card();
  QWidget* build_tasks();
  QWidget* build_accounts();
  QWidget* build_log();
  // Whether the site profile's override is in force and what it changes, in the log card's title
  // bar (the log tells of its changes); its button shows the instructions for a changed site.
  void add_site_profile_state(QWidget* card, QHBoxLayout* bar);
  void show_site_instructions();
  void rebuild_rows();
  // After an edit: the core has recomputed; only values change.
  void after_edit() { redraw(); }

  WorkbenchServices services_;
  std::function<void()> show_center_;
  std::vector<QLabel*> counters_;
  QSlider* slider_ = nullptr;
  QLabel* slider_value_ = nullptr;
  QLabel* slider_max_ = nullptr;
  QCheckBox* auto_assign_ = nullptr;
  QLabel* site_profile_ = nullptr;
  QLineEdit* target_ = nullptr;
  QPlainTextEdit* tasks_ = nullptr;
  QLabel* selected_ = nullptr;
  QWidget* rows_holder_ = nullptr;
  QVBoxLayout* rows_layout_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QTextEdit* log_ = nullptr;
  ActivityList* history_ = nullptr;
  std::vector<Row> rows_;
  bool totals_stale_ = false;
};

}  // namespace tav::ui
