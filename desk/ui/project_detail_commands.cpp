// The commands of the project detail page: each catches its failure and shows it in a box
// titled after the command; the working copy stays as it was.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <thread>

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/automation/job_rules.h"
#include "desk/core/user_error.h"
#include "desk/projects/project_store.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/project_detail_page.h"
#include "desk/ui/qt_text.h"

namespace tav::ui {

namespace {
// The exception message becomes the dialog body unchanged.
QString failure_text(const std::exception& e) { return q(e.what()); }
}  // namespace

// find_project throws for an unknown id before any page state is touched, so the previous project
// stays shown. After that the table is emptied, the working copy is shown, and a new folder
// reading starts; its error is only shown as information.
void ProjectDetailPage::open_project(const std::string& project_id) {
  detail_->open(services_.projects.find_project(project_id));
  ++scan_generation_;  // a reading still running belongs to the previous project
  scanning_ = false;
  busy_->hide();
  model_->set_rows({});
  show_copy();
  set_status(DETAIL_FIRST_STATUS);
  rescan([this](const std::string& error) {
    if (!error.empty()) dialogs::show_info(window(), QStringLiteral("打开项目"), q(error));
  });
  // The callback captures the shared alive flag, not just this page: once the flag is false it
  // returns false without touching the page, and otherwise it redraws the runtime columns.
  detail_->start_periodic_refresh([this, alive = alive_] {
    if (!*alive) return false;
    render_runtime();
    return true;  // the group table lives as long as this page
  });
}

// take_entries runs first so that the reading uses what is on screen. When detail_ gives no
// request, the scan state is cleared and done is called at once with an empty error; otherwise
// done runs later from the event loop.
void ProjectDetailPage::rescan(std::function<void(const std::string&)> done) {
  take_entries();
  const auto request = detail_->scan_request();
  if (!request) {
    set_status(detail_->clear_scan());
    redraw_table();
    if (done) done({});
    return;
  }
  // Each reading gets a new generation number. If two readings overlap, say 4 and 5, only the
  // result tagged 5 is applied; the finish for 4 returns early and its done is never called.
  const std::uint64_t generation = ++scan_generation_;
  scanning_ = true;
  busy_->show();
  EventLoop& loop = services_.ctx.loop;
  auto finish = [this, alive = alive_, generation, done = std::move(done)](std::optional<Json> result,
                                                                           const std::string& error) mutable {
    if (!*alive || generation != scan_generation_) return;  // a newer reading or a new project
    scanning_ = false;
    busy_->hide();
    if (result) {
      set_status(detail_->apply_inspection(std::move(*result)));
      redraw_table();
    } else {
      set_status(error);
    }
    if (done) done(result ? std::string() : error);
  };
  // The folder is read on a detached thread so the window stays responsive. The thread copies the
  // request but holds the loop and the diagnostics by reference, so both must outlive it. Success
  // and failure both return through loop.post, so finish and every widget change in it run on the
  // loop's thread.
  std::thread([request = *request, &loop, &diag = services_.ctx.diag(), finish = std::move(finish)]() mutable {
    std::optional<Json> result;
    std::string error;
    try {
      result = ProjectDetail::read_folder(request);
    } catch (const std::exception& e) {
      diag.caught("project detail: reading the folder", e);
      error = e.what();
    }
    // error stays empty on success; finish chooses between applying and reporting by whether a
    // result exists, not by the error text.
    loop.post([finish = std::move(finish), result = std::move(result), error]() mutable {
      finish(std::move(result), error);
    });
  }).detach();
}

// Guards every write to the stored project: an unchanged record passes, a deleted one is refused
// with an error, and for a record changed elsewhere the user's answer to the overwrite question is
// returned.
bool ProjectDetailPage::may_overwrite(const QString& title) {
  switch (detail_->freshness()) {
    case Freshness::same:
      return true;
    case Freshness::gone:
      dialogs::show_error(window(), title,
                          QStringLiteral("该项目已被删除，无法保存。请回到项目中心重新新建或打开项目。"));
      return false;
    case Freshness::changed:
      break;
  }
  return dialogs::ask_yes_no(window(), title,
                             QStringLiteral("该项目已在别处被修改（例如通过 Codex 或控制接口）。\n"
                                            "是否用本页的内容覆盖已保存的项目？"));
}

void ProjectDetailPage::save_project_detail() {
  take_entries();
  // The form was copied into the working copy before this check, so what gets saved is what is on
  // screen.
  if (!may_overwrite(QStringLiteral("保存项目失败"))) return;
  try {
    set_status(detail_->save());
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 保存项目失败", e);
    dialogs::show_error(window(), QStringLiteral("保存项目失败"), failure_text(e));
  }
}

void ProjectDetailPage::start_detail_project() {
  take_entries();
  if (!may_overwrite(QStringLiteral("启动项目失败"))) return;
  try {
    set_status(detail_->start_project());
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 启动项目失败", e);
    dialogs::show_error(window(), QStringLiteral("启动项目失败"), failure_text(e));
  }
  // render_runtime runs even when starting failed, so the group table shows the current runtime
  // state either way.
  render_runtime();
}

void ProjectDetailPage::preview_detail_project() {
  take_entries();
  if (!may_overwrite(QStringLiteral("预览失败"))) return;
  try {
    const auto [status, lines] = detail_->preview_project();
    set_status(status);
    dialogs::show_info(window(), QStringLiteral("项目分配预览"), q(lines));
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 预览失败", e);
    dialogs::show_error(window(), QStringLiteral("预览失败"), failure_text(e));
  }
}

// Unlike the start commands, stopping takes no form entries and is not guarded by may_overwrite.
void ProjectDetailPage::stop_project_gui() {
  try {
    detail_->stop_project();
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 停止", e);
    dialogs::show_error(window(), QStringLiteral("停止"), failure_text(e));
  }
  render_runtime();
}

void ProjectDetailPage::choose_project_source_dir() {
  const QString current = folder_->text().trimmed();
  // The picker starts in the typed folder when it exists, otherwise in the home directory;
  // cancelling leaves everything unchanged.
  const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QDir::homePath();
  const QString folder =
      dialogs::pick_folder(window(), QStringLiteral("选择本项目素材所在目录（名称和层级不限）"), start);
  if (folder.isEmpty()) return;
  take_entries();
  detail_->set_source_folder(s8(folder));
  folder_->setText(folder);
  // The output field is refilled from the working copy after set_source_folder, then the new
  // folder is read; a reading failure is shown as an error.
  output_->setText(q(detail_->copy().output_dir));
  rescan([this](const std::string& error) {
    if (!error.empty()) dialogs::show_error(window(), QStringLiteral("导入目录失败"), q(error));
  });
}

// A refresh is a rescan without a callback, so a reading error appears only in the status line.
void ProjectDetailPage::refresh_project_detail() { rescan({}); }

void ProjectDetailPage::choose_project_output_dir() {
  const QString current = output_->text().trimmed();
  const QString folder = dialogs::pick_folder(window(), QStringLiteral("选择无水印视频保存目录"),
                                              current.isEmpty() ? QDir::homePath() : current);
  // Only the text field is set here; the working copy is not touched.
  if (!folder.isEmpty()) output_->setText(folder);
}

// With all false the list is emptied, deselecting every account; with true it holds every
// registered account's id, in registry order. Any pending selection is cancelled before the new
// list is assigned.
void ProjectDetailPage::select_all_accounts(bool all) {
  std::vector<std::string> ids;
  if (all) {
    for (const Json& a : services_.accounts.records()) ids.push_back(text_or_empty(member(a, "id")));
  }
  detail_->cancel_pending_selection();
  detail_->copy().selected_accounts = std::move(ids);
  show_selection();
  const std::string status = detail_->apply_selected_accounts();
  redraw_table();
  // An empty status leaves the current status line as it was.
  if (!status.empty()) set_status(status);
}

void ProjectDetailPage::auto_fill_project_mappings() {
  try {
    detail_->cancel_pending_selection();
    const std::string status = detail_->apply_selected_accounts();
    redraw_table();
    if (!status.empty()) set_status(status);
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 账号自动填充失败", e);
    dialogs::show_error(window(), QStringLiteral("账号自动填充失败"), failure_text(e));
  }
}

void ProjectDetailPage::add_project_group_gui() {
  const QString folder = dialogs::pick_folder(window(), QStringLiteral("添加分组目录"), folder_->text().trimmed());
  if (folder.isEmpty()) return;
  take_entries();
  // false from add_group means the group already exists, and nothing is added. If the following
  // reading fails, the group just added is dropped again, so a failed folder does not stay in the
  // list.
  if (!detail_->add_group(s8(folder))) {
    dialogs::show_info(window(), QStringLiteral("添加分组"), QStringLiteral("该分组已经存在。"));
    return;
  }
  rescan([this](const std::string& error) {
    if (error.empty()) return;
    detail_->drop_last_group();
    dialogs::show_error(window(), QStringLiteral("添加失败"), q(error));
  });
}

void ProjectDetailPage::remove_project_group_gui() {
  const int row = selected_row();
  if (row < 0) return;
  // Without a selected row nothing happens; removal asks for no confirmation and is followed by a
  // fresh reading.
  detail_->remove_group(static_cast<std::size_t>(row));
  rescan({});
}

void ProjectDetailPage::move_project_group_gui(int delta) {
  const int row = selected_row();
  if (row < 0) return;
  // move_group returns the group's new index, or nothing, in which case no reading starts. After a
  // successful reading the cursor moves to the new index if that row still exists.
  const auto moved = detail_->move_group(static_cast<std::size_t>(row), delta);
  if (!moved) return;
  const int target = static_cast<int>(*moved);
  rescan([this, target](const std::string& error) {
    if (!error.empty() || target >= model_->rowCount()) return;
    table_->setCurrentIndex(model_->index(target, 0));
  });
}

void ProjectDetailPage::refresh_all_detail_statuses() {
  render_runtime();
  // The listener is told the projects changed, then the status shows the core clock's seconds
  // formatted in local time, for example 14:05:09.
  services_.ctx.listener.projects_changed();
  set_status("全部状态已刷新 · " + s8(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(services_.ctx.clock.now()))
                                          .toString(QStringLiteral("HH:mm:ss"))));
}

void ProjectDetailPage::start_single_project_group(int row) {
  // A negative row means the selected row. If nothing is selected it is still -1, and the max
  // below clamps it to row 0.
  if (row < 0) row = selected_row();
  take_entries();
  if (!may_overwrite(QStringLiteral("启动分组失败"))) return;
  try {
    set_status(detail_->start_single_group(static_cast<std::size_t>(std::max(row, 0))));
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 启动分组失败", e);
    dialogs::show_error(window(), QStringLiteral("启动分组失败"), failure_text(e));
  }
  render_runtime();
}

void ProjectDetailPage::continue_group_download(int row) {
  try {
    set_status(detail_->continue_group_download(static_cast<std::size_t>(std::max(row, 0))));
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 继续下载失败", e);
    dialogs::show_error(window(), QStringLiteral("继续下载失败"), failure_text(e));
  }
  render_runtime();
}

void ProjectDetailPage::open_detail_group_browser(int row) {
  if (row < 0) row = selected_row();
  try {
    // The group and its account are both looked up at the same clamped row. The account's browser
    // opens at the configured chat URL, and a failed lookup or launch is shown as an error.
    const Json group = detail_->group_at(static_cast<std::size_t>(std::max(row, 0)));
    const Json account = detail_->group_account(static_cast<std::size_t>(std::max(row, 0)));
    services_.browsers.launch_account(account, services_.browsers.sites().chat_url);
    set_status("已打开：" + text_or_empty(member(group, "group")) + " → " + text_or_empty(member(account, "name")) +
               " 的豆包生成页面");
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 打开分组失败", e);
    dialogs::show_error(window(), QStringLiteral("打开分组失败"), failure_text(e));
  }
}

void ProjectDetailPage::commit_row_account(int row, const QString& account) {
  try {
    const std::string status = detail_->commit_group_account(static_cast<std::size_t>(std::max(row, 0)), s8(account));
    show_selection();
    rendering_ = true;
    // The mode selector is switched to manual after one row's account is committed; rendering_ is
    // true only while that programmatic change happens.
    mode_->setCurrentIndex(mode_->findData(QStringLiteral("manual")));
    rendering_ = false;
    redraw_account_cells();
    set_status(status);
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 设置账号失败", e);
    dialogs::show_error(window(), QStringLiteral("设置账号失败"), failure_text(e));
  }
}

void ProjectDetailPage::on_table_click(const QModelIndex& index) {
  if (!index.isValid()) return;
  table_->setCurrentIndex(index);
  table_->setFocus();
  // A click on the account cell opens its editor only when at least one account exists. A click on
  // the action cell dispatches on the cell's text: the open text launches the browser, the
  // continue text resumes the download, and any other text starts that single group.
  if (index.column() == kAccountColumn) {
    if (services_.accounts.records().empty()) {
      dialogs::show_info(window(), QStringLiteral("选择账号"), QStringLiteral("请先在账号浏览器中新建账号。"));
      return;
    }
    table_->edit(index);
    return;
  }
  if (index.column() != kActionColumn) return;
  const std::string action = s8(index.data().toString());
  if (action == "打开") {
    open_detail_group_browser(index.row());
  } else if (action == CONTINUE_DOWNLOAD_ACTION) {
    continue_group_download(index.row());
  } else {
    start_single_project_group(index.row());
  }
}

// Only a deletion is reported here; a record changed elsewhere is left to may_overwrite at the
// next write.
void ProjectDetailPage::project_records_changed() {
  if (!detail_->opened()) return;
  if (detail_->freshness() == Freshness::gone) {
    set_status("该项目已被删除；本页内容不会再保存。");
  }
}

}  // namespace tav::ui
