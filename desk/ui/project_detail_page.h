#pragma once
// The project detail page: draws the core's ProjectDetail and forwards every edit to it. The
// folder reading runs off the UI thread; its result is applied here, on the UI thread.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "desk/app/workbench_services.h"
#include "desk/automation/project_detail.h"
#include "desk/ui/detail_group_table.h"

namespace tav::ui {

class ProjectDetailPage : public QWidget {
  Q_OBJECT
 public:
  ProjectDetailPage(WorkbenchServices services, std::function<void()> show_center, QWidget* parent = nullptr);
  ~ProjectDetailPage() override;

  ProjectDetail& detail() { return *detail_; }

  // Opening a project once the tab exists: copy, rescan, periodic refresh.
  void open_project(const std::string& project_id);
  // Redraws the runtime column.
  void render_runtime();
  // The record may have changed or gone elsewhere: the name follows a rename when unedited.
  void project_records_changed();
  // Accounts were added, renamed or deleted elsewhere: the list and the account cells follow.
  void accounts_changed();

  // Commands of the buttons.
  void save_project_detail();
  void start_detail_project();
  void preview_detail_project();
  void stop_project_gui();
  void choose_project_source_dir();
  void refresh_project_detail();
  void choose_project_output_dir();
  void select_all_accounts(bool all);
  void auto_fill_project_mappings();
  void add_project_group_gui();
  void remove_project_group_gui();
  void move_project_group_gui(int delta);
  void refresh_all_detail_statuses();
  void start_single_project_group(int row);
  void open_detail_group_browser(int row);
  void continue_group_download(int row);
  // The row account editor's choice.
  void commit_row_account(int row, const QString& account);

  // Widgets, for tests and screenshots.
  QLineEdit* name_entry() const { return name_; }
  QLineEdit* folder_entry() const { return folder_; }
  QLineEdit* output_entry() const { return output_; }
  QComboBox* preference_choice() const { return preference_; }
  QComboBox* mode_choice() const { return mode_; }
  QCheckBox* auto_submit_box() const { return auto_submit_; }
  QCheckBox* auto_download_box() const { return auto_download_; }
  QListWidget* account_list() const { return accounts_; }
  QTreeView* group_table() const { return table_; }
  DetailGroupModel* group_model() const { return model_; }
  QLabel* status_label() const { return status_; }
  QProgressBar* busy_indicator() const { return busy_; }
  bool scanning() const { return scanning_; }
  int selected_row() const;

 private:
  QWidget* build_header();
  QWidget* build_settings();
  QWidget* build_accounts();
  QWidget* build_groups();
  // The working copy into the widgets (signals muted) and back.
  void show_copy();
  void take_entries();
  void show_selection();
  void fill_account_list();
  void redraw_account_cells();
  void redraw_table();
  void set_status(const std::string& text);
  // Reads the folder off the UI thread; `done` gets "" or the failure text on the UI thread.
  void rescan(std::function<void(const std::string& error)> done);
  // Before a save: false when the stored record went away or the user keeps the newer one.
  bool may_overwrite(const QString& title);
  void on_table_click(const QModelIndex& index);

  WorkbenchServices services_;
  std::function<void()> show_center_;
  std::unique_ptr<ProjectDetail> detail_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t scan_generation_ = 0;
  bool scanning_ = false;
  bool rendering_ = false;
  QLineEdit* name_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QComboBox* preference_ = nullptr;
  QComboBox* mode_ = nullptr;
  QCheckBox* auto_submit_ = nullptr;
  QCheckBox* auto_download_ = nullptr;
  QLineEdit* output_ = nullptr;
  QListWidget* accounts_ = nullptr;
  QTreeView* table_ = nullptr;
  DetailGroupModel* model_ = nullptr;
};

}  // namespace tav::ui
