/*
 * Builds the workbench face: a white header row with back, stop and start buttons, and a tab
 * widget holding the project center, a project detail built on first use, the scheduler and the
 * video list. The refresh methods are the entry points for change notices; each forwards to the
 * pages the change touches, and skips the detail page while it has not been built. The scroll-area
 * helpers wrap tall pages so they scroll inside a tab instead of being squeezed.
 */
#include "desk/ui/workbench_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desk/accounts/browser_launcher.h"
#include "desk/scheduler/scheduler.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/flat_button.h"
#include "desk/ui/project_center_page.h"
#include "desk/ui/project_detail_page.h"
#include "desk/ui/qt_text.h"
#include "desk/ui/scheduler_tab.h"
#include "desk/ui/styles.h"
#include "desk/ui/video_list_page.h"

namespace tav::ui {

namespace {
// The header's labels let its colour show through.
constexpr const char* kOverHeader = "background: transparent;";
}  // namespace

// Resizable, so the page's width follows the tab and only its height scrolls.
QScrollArea* page_scroll_area(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  return area;
}

void set_page(QScrollArea* area, QWidget* page) {
  area->setWidget(page);
  // The page keeps the workbench's white, not the area's grey (the application's style sheet
  // would replace a palette).
  if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("scroll_page"));
  // A plain QWidget paints a style-sheet background only with this attribute set.
  page->setAttribute(Qt::WA_StyledBackground, true);
  // The ID selector limits the white to the page itself, so its child widgets keep their own
  // backgrounds.
  page->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; }").arg(page->objectName(), c(colors::white)));
}

// Every card shares the object name blue_card, and the rule is scoped to that name so nested
// widgets do not inherit the border. The padding goes to the contents margins; the defaults 14 and
// 10 give 14 px left and right and 10 px top and bottom.
QFrame* blue_card(QWidget* parent, int pad_x, int pad_y) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("blue_card"));
  frame->setStyleSheet(QStringLiteral("QFrame#blue_card { background: %1; border: 1px solid %2; }")
                           .arg(c(colors::white), c(colors::blue_card_border)));
  frame->setContentsMargins(pad_x, pad_y, pad_x, pad_y);
  return frame;
}

WorkbenchView::WorkbenchView(WorkbenchServices services, std::function<void()> show_launcher, QWidget* parent)
    : QWidget(parent), services_(services), show_launcher_(std::move(show_launcher)) {
  setObjectName(QStringLiteral("workbench_container"));
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("QWidget#workbench_container { background: %1; }").arg(c(colors::white)));
  // With an Ignored policy the layout disregards the workbench's size hint, so the window's size
  // alone decides it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(build_header());

  notebook_ = new QTabWidget(this);
  notebook_->setObjectName(QString::fromUtf8(kTaskbarTabsName));
  center_ = new ProjectCenterPage(
      services_, [this](const std::string& id) { open_project_detail(id); }, notebook_);
  // The detail tab is a stack: the placeholder shows until the first project is opened, and then
  // the detail's scroll area is added as a second page.
  detail_stack_ = new QStackedWidget(notebook_);
  placeholder_ = new QLabel(QString::fromUtf8(DETAIL_PLACEHOLDER), detail_stack_);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setFont(ui_font(12));
  placeholder_->setStyleSheet(QStringLiteral("color: %1;").arg(c(colors::workbench_hint)));
  detail_stack_->addWidget(placeholder_);
  notebook_->addTab(center_, QStringLiteral("项目中心"));
  notebook_->addTab(detail_stack_, QStringLiteral("项目详情"));
  // The scheduler's cards are taller than a small window: they scroll instead of overlapping.
  QScrollArea* scheduler_scroll = page_scroll_area(notebook_);
  scheduler_ = new SchedulerTab(
      services_, [this] { show_project_center_tab(); }, scheduler_scroll);
  set_page(scheduler_scroll, scheduler_);
  notebook_->addTab(scheduler_scroll, QStringLiteral("任务调度"));
  videos_ = new VideoListPage(services_, notebook_);
  notebook_->addTab(videos_, QStringLiteral("视频汇总与保存"));
  auto* holder = new QVBoxLayout();
  holder->setContentsMargins(18, 10, 18, 16);
  holder->addWidget(notebook_);
  column->addLayout(holder, 1);
  notebook_->setCurrentIndex(0);
}

WorkbenchView::~WorkbenchView() = default;

QWidget* WorkbenchView::build_header() {
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("workbench_header"));
  header->setStyleSheet(QStringLiteral("QFrame#workbench_header { background: %1; border: 1px solid %2; }")
                            .arg(c(colors::white), c(colors::blue_card_border)));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(22, 12, 22, 12);
  row->setSpacing(12);
  row->addWidget(flat_button(
      header, QStringLiteral("← 账号浏览器"),
      [this] {
        if (show_launcher_) show_launcher_();
      },
      c(colors::pale_blue), c(colors::update_button_fg)));
  row->addWidget(text_label(header, QStringLiteral("任务栏"), ui_font(19, true), colors::workbench_title, kOverHeader));
  row->addWidget(
      text_label(header, QStringLiteral("多账号任务调度 · 视频汇总"), ui_font(9), colors::workbench_hint, kOverHeader));
  row->addStretch(1);
  const std::string qq = services_.browsers.sites().tech_qq;
  auto* qq_label = text_label(header, QStringLiteral("技术交流 QQ：") + q(qq), ui_font(10, true),
                              colors::workbench_title, kOverHeader);
  // The label stays in the layout but is hidden when no contact text is configured.
  qq_label->setVisible(!qq.empty());
  row->addWidget(qq_label);
  row->addWidget(flat_button(
      header, QStringLiteral("停止"), [this] { services_.scheduler.stop_scheduler(); }, c(colors::pale_blue),
      c(colors::update_button_fg)));
  row->addWidget(flat_button(
      header, QStringLiteral("开始运行"), [this] { services_.scheduler.start_scheduler(); }, c(colors::primary_blue),
      c(colors::white)));
  return header;
}

void WorkbenchView::show_project_center_tab() { notebook_->setCurrentIndex(0); }

// The page and its scroll area are built once and reused for every later project. The stack and
// the tab are switched before open_project loads the new id.
void WorkbenchView::open_project_detail(const std::string& project_id) {
  if (!detail_) {
    // At the smallest window the page is taller than the tab: it scrolls instead of squeezing.
    detail_scroll_ = page_scroll_area(detail_stack_);
    detail_ = new ProjectDetailPage(
        services_, [this] { show_project_center_tab(); }, detail_scroll_);
    set_page(detail_scroll_, detail_);
    detail_stack_->addWidget(detail_scroll_);
  }
  detail_stack_->setCurrentWidget(detail_scroll_);
  notebook_->setCurrentIndex(1);
  detail_->open_project(project_id);
}

void WorkbenchView::refresh_project_center() {
  center_->refresh_project_center();
  if (detail_) detail_->project_records_changed();
}

void WorkbenchView::refresh_runtime() {
  if (detail_) detail_->render_runtime();
  center_->refresh_project_center();  // its submitted and video counts come from the jobs
}

// New video records change both the video table and the scheduler's totals.
void WorkbenchView::refresh_videos() {
  videos_->refresh_workbench();
  scheduler_->refresh_totals();
}

// Account changes reach the video list, whose rebuild takes the accounts, the scheduler's account
// rows and the detail page once it exists.
void WorkbenchView::refresh_accounts() {
  videos_->refresh_workbench();
  scheduler_->refresh_accounts();
  if (detail_) detail_->accounts_changed();
}

void WorkbenchView::refresh_scheduler() { scheduler_->redraw(); }

void WorkbenchView::refresh_activity() { scheduler_->refresh_activity(); }

// Unlike refresh_accounts, this leaves the detail page alone.
void WorkbenchView::refresh_on_show() {
  videos_->refresh_workbench();
  scheduler_->refresh_accounts();
}

}  // namespace tav::ui
