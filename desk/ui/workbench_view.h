#pragma once
// The workbench face of the main window: header and the four tabs. Built once; the tabs keep
// their contents and selection while the launcher view is shown.
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>
#include <functional>

#include "desk/app/workbench_services.h"

class QFrame;
class QScrollArea;

namespace tav::ui {

class ProjectCenterPage;
class ProjectDetailPage;
class VideoListPage;
class SchedulerTab;

// A tab page's scroll area: no frame, the page as wide as the tab.
QScrollArea* page_scroll_area(QWidget* parent);
// `page` scrolls in `area`, on the area's white.
void set_page(QScrollArea* area, QWidget* page);

// `blue_card`: the white page card with the thin blue border.
QFrame* blue_card(QWidget* parent, int pad_x = 14, int pad_y = 10);

class WorkbenchView : public QWidget {
  Q_OBJECT
 public:
  WorkbenchView(WorkbenchServices services, std::function<void()> show_launcher, QWidget* parent = nullptr);
  ~WorkbenchView() override;

  QTabWidget* notebook() const { return notebook_; }
  ProjectCenterPage* project_center_page() const { return center_; }
  // Null until the first project is opened.
  ProjectDetailPage* project_detail_page() const { return detail_; }
  QLabel* detail_placeholder() const { return placeholder_; }

  void show_project_center_tab();
  // `open_project_detail`: builds the detail page on first use, switches to its tab.
  void open_project_detail(const std::string& project_id);
  // projects_changed / jobs_changed.
  void refresh_project_center();
  void refresh_runtime();
  void refresh_videos();
  void refresh_accounts();
  void refresh_scheduler();
  // The activity history has news.
  void refresh_activity();
  // The view was shown again: the video list and the scheduler's account rows.
  void refresh_on_show();
  VideoListPage* video_list_page() const { return videos_; }
  SchedulerTab* scheduler_page() const { return scheduler_; }

 private:
  QWidget* build_header();

  WorkbenchServices services_;
  std::function<void()> show_launcher_;
  QTabWidget* notebook_ = nullptr;
  ProjectCenterPage* center_ = nullptr;
  QStackedWidget* detail_stack_ = nullptr;
  QScrollArea* detail_scroll_ = nullptr;
  QLabel* placeholder_ = nullptr;
  ProjectDetailPage* detail_ = nullptr;
  SchedulerTab* scheduler_ = nullptr;
  VideoListPage* videos_ = nullptr;
};

}  // namespace tav::ui
