/*
 * Holds the opened project as an editable working copy and turns it into table rows, status texts
 * and save or start requests. open() fills the copy from a stored record; a folder reading then
 * sets copy_.inspection, and every row index in the table refers to that inspection's groups, not
 * to copy_.groups, which edits change until the next rescan. Account selections are debounced into
 * folder-to-account mappings, and edit() filters the copy against the current account registry
 * before ProjectStore saves it. Timers capture alive_, which the destructor clears, so callbacks
 * already queued do nothing afterwards.
 */
#include "desk/automation/project_detail.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/paths.h"
#include "common/text.h"
#include "desk/accounts/account_registry.h"
#include "desk/automation/job_queue.h"
#include "desk/automation/job_store.h"
#include "desk/core/user_error.h"
#include "desk/projects/inspection.h"
#include "desk/projects/project_store.h"
#include "desk/scheduler/scheduler.h"

namespace tav {

namespace {

std::string text_of(const Json& record, const char* key) { return text_or_empty(member(record, key)); }

// Values that are not integers, such as 2.5 or "3", count as 0.
long long count_of(const Json& group, const char* key) {
  const Json& v = member(group, key);
  return v.is_number_integer() ? v.get<long long>() : 0;
}

// "a/b/c.txt" gives "c.txt"; an empty path gives "".
std::string file_name(const std::string& path) {
  return path.empty() ? std::string() : path_text(u8_path(path).filename());
}

// If absolute() fails the path is used as given; lexical normalizing makes "x/./y" and "x/y"
// compare equal in add_group.
std::string absolute_text(const std::string& folder) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(u8_path(folder), ec);
  return path_text((ec ? u8_path(folder) : abs).lexically_normal());
}

}  // namespace

// Function-local statics, so the returned references stay valid for the whole program.
const std::vector<ChoiceOption>& prompt_preference_options() {
  static const std::vector<ChoiceOption> options{{"优先 TXT（推荐）", "txt"}, {"优先 DOCX", "docx"}};
  return options;
}

const std::vector<ChoiceOption>& assignment_mode_options() {
  static const std::vector<ChoiceOption> options{{"顺序一对一（推荐）", "sequential"},
                                                 {"循环轮询", "round_robin"},
                                                 {"按额度智能", "quota_smart"},
                                                 {"完全手动", "manual"}};
  return options;
}

std::string choice_value(const std::vector<ChoiceOption>& options, const std::string& label, const char* fallback) {
  for (const auto& o : options) {
    if (label == o.label) return o.value;
  }
  return fallback;
}

std::string choice_label(const std::vector<ChoiceOption>& options, const std::string& value) {
  for (const auto& o : options) {
    if (value == o.value) return o.label;
  }
  return {};
}

ProjectDetail::ProjectDetail(Context& ctx, AccountRegistry& accounts, ProjectStore& projects, JobStore& jobs,
                             JobQueue& queue, Scheduler& scheduler)
    : ctx_(ctx), accounts_(accounts), projects_(projects), jobs_(jobs), queue_(queue), scheduler_(scheduler) {}

// alive_ goes false before the timers are cancelled, so a callback already queued returns without
// touching this object.
ProjectDetail::~ProjectDetail() {
  *alive_ = false;
  cancel_pending_selection();
  stop_periodic_refresh();
}

void ProjectDetail::open(const Json& record) {
  stop_periodic_refresh();
  cancel_pending_selection();
  // A fresh DetailCopy has no inspection, so the table stays empty until a rescan.
  DetailCopy c;
  c.project_id = text_of(record, "id");
  c.name = text_of(record, "name");
  c.project_dir = text_of(record, "project_dir");
  const std::string preference = text_of(record, "prompt_preference");
  // A stored value that is not an option, say "pdf", has no label and falls back to "txt";
  // assignment_mode falls back to "sequential" the same way.
  c.prompt_preference = choice_label(prompt_preference_options(), preference).empty() ? "txt" : preference;
  const std::string mode = text_of(record, "assignment_mode");
  c.assignment_mode = choice_label(assignment_mode_options(), mode).empty() ? "sequential" : mode;
  c.auto_submit = boolean_value(member(record, "auto_submit"), true);
  c.auto_download = boolean_value(member(record, "auto_download"), true);
  c.output_dir = text_of(record, "output_dir");
  std::set<std::string> pool;
  if (member(record, "account_pool").is_array()) {
    for (const Json& v : record["account_pool"]) pool.insert(text_or_empty(v));
  }
  // Pool entries may be ids or names; walking the registry turns them into ids in registry order
  // and drops entries that match no account.
  for (const Json& account : accounts_.records()) {
    if (pool.count(text_of(account, "id")) || pool.count(text_of(account, "name"))) {
      c.selected_accounts.push_back(text_of(account, "id"));
    }
  }
  if (member(record, "groups").is_array()) c.groups = record["groups"];
  if (member(record, "account_mappings").is_object()) c.mappings = record["account_mappings"];
  copy_ = std::move(c);
  base_record_ = record;
  opened_ = true;
}

std::optional<ScanRequest> ProjectDetail::scan_request() const {
  // A whitespace-only folder counts as none. The groups are copied into the request so the reading
  // can run on another thread.
  const std::string dir = trim(copy_.project_dir);
  if (dir.empty()) return std::nullopt;
  return ScanRequest{dir, copy_.groups, copy_.prompt_preference};
}

std::string ProjectDetail::clear_scan() {
  copy_.groups = Json::array();
  copy_.inspection.reset();
  return DETAIL_NO_FOLDER;
}

Json ProjectDetail::read_folder(const ScanRequest& request) {
  return inspect_project_folder(request.project_dir, request.groups, request.preference);
}

std::string ProjectDetail::apply_inspection(Json inspection) {
  Json groups = Json::array();
  long long images = 0;
  long long audio = 0;
  // Groups are rebuilt with only folder, group and prompt_file; counts missing from a group add 0.
  // Two groups with 3 and 4 images give "图片 7 张".
  for (const Json& g : inspection["groups"]) {
    groups.push_back(Json{
        {"folder", member(g, "folder")}, {"group", member(g, "group")}, {"prompt_file", member(g, "prompt_file")}});
    images += count_of(g, "image_count");
    audio += count_of(g, "audio_count");
  }
  const std::size_t n = groups.size();
  copy_.groups = std::move(groups);
  copy_.inspection = std::move(inspection);
  return "已识别 " + std::to_string(n) + " 个分组 · 图片 " + std::to_string(images) + " 张 · 音频 " +
         std::to_string(audio) + " 个";
}

std::string ProjectDetail::rescan() {
  const auto request = scan_request();
  if (!request) return clear_scan();
  // read_folder runs before anything is assigned, so a throwing reading leaves the copy untouched.
  return apply_inspection(read_folder(*request));
}

std::string ProjectDetail::mapped_account_key(const Json& group) const {
  // The folder key is tried before the group name; the first non-empty string value wins. With
  // mappings {"/p/g1": "acc1"} a group with folder "/p/g1" gives "acc1".
  for (const char* key : {"folder", "group"}) {
    const std::string k = text_of(group, key);
    if (k.empty()) continue;
    const Json& v = member(copy_.mappings, k.c_str());
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  }
  return {};
}

std::string ProjectDetail::account_cell(std::size_t row) const {
  if (!copy_.inspection || row >= (*copy_.inspection)["groups"].size()) return ACCOUNT_UNSET;
  const std::string key = mapped_account_key((*copy_.inspection)["groups"][row]);
  if (key.empty()) return ACCOUNT_UNSET;
  // The mapped value may be an id or a name; either way the cell shows the account's name.
  for (const Json& account : accounts_.records()) {
    if (text_of(account, "id") == key || text_of(account, "name") == key) return text_of(account, "name");
  }
  return ACCOUNT_MISSING;
}

std::vector<GroupRuntime> ProjectDetail::runtimes() const {
  std::vector<GroupRuntime> out;
  if (!copy_.inspection) return out;
  const double now = ctx_.clock.now();
  // One lookup over the job list, built once per call and shared by all groups, with the same now
  // for every row.
  const LatestGroupJobs latest(jobs_.records(), copy_.project_id);
  for (const Json& g : (*copy_.inspection)["groups"]) {
    const Json* job = latest.find(text_of(g, "folder"), text_of(g, "group"));
    out.push_back(project_group_runtime(job, now, download_progress_));
  }
  return out;
}

std::vector<std::string> ProjectDetail::failed_keys(const std::vector<GroupRuntime>& runtime) const {
  std::vector<std::string> keys;
  if (!copy_.inspection) return keys;
  const Json& groups = (*copy_.inspection)["groups"];
  // Failures are keyed by folder; the loop stops at the shorter of the two lists.
  for (std::size_t i = 0; i < groups.size() && i < runtime.size(); ++i) {
    if (runtime[i].tone == RuntimeTone::failed) keys.push_back(text_of(groups[i], "folder"));
  }
  return keys;
}

ProjectDetail::RuntimeUpdate ProjectDetail::runtime_update() {
  RuntimeUpdate update;
  update.runtimes = runtimes();
  if (!copy_.inspection) return update;
  const Json& groups = (*copy_.inspection)["groups"];
  std::vector<std::string> fresh;
  for (std::size_t i = 0; i < groups.size() && i < update.runtimes.size(); ++i) {
    const std::string key = text_of(groups[i], "folder");
    // Only groups failed now and not failed at the last look are new. With A failed before and A,
    // B, C failed now, fresh holds B and C and the notice reads "2 个分组失败 · " plus B's text.
    if (update.runtimes[i].tone != RuntimeTone::failed ||
        std::find(failed_.begin(), failed_.end(), key) != failed_.end()) {
      continue;
    }
    fresh.push_back(group_failure_text(text_of(groups[i], "group"), update.runtimes[i]));
  }
  // Replaced, not merged, so a group that recovers and fails again is noticed again.
  failed_ = failed_keys(update.runtimes);
  if (fresh.size() == 1) {
    update.notice = fresh.front();
  } else if (fresh.size() > 1) {
    update.notice = std::to_string(fresh.size()) + " 个分组失败 · " + fresh.front();
  }
  return update;
}

std::vector<DetailGroupRow> ProjectDetail::rows() {
  std::vector<DetailGroupRow> out;
  if (!copy_.inspection) return out;
  const std::vector<GroupRuntime> runtime = runtimes();
  // Drawing the table resets the baseline, so runtime_update reports only failures after this
  // draw; runtimes() yields one entry per inspection group, so runtime[i] is in range.
  failed_ = failed_keys(runtime);
  const Json& groups = (*copy_.inspection)["groups"];
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Json& g = groups[i];
    out.push_back(DetailGroupRow{text_of(g, "group"), file_name(text_of(g, "prompt_file")), count_of(g, "image_count"),
                                 count_of(g, "audio_count"), count_of(g, "expected_video_count"), account_cell(i),
                                 runtime[i]});
  }
  return out;
}

void ProjectDetail::user_selected_accounts(std::vector<std::string> ids,
                                           std::function<void(const std::string&)> applied) {
  // The selection is stored at once; only the mapping waits. Each call cancels the previous timer,
  // so of changes less than DETAIL_SELECTION_DEBOUNCE_MS apart only the last is applied.
  copy_.selected_accounts = std::move(ids);
  cancel_pending_selection();
  debounce_ = ctx_.loop.after(DETAIL_SELECTION_DEBOUNCE_MS, [this, alive = alive_, applied = std::move(applied)] {
    if (!*alive) return;
    // Cleared before applying so the finished timer is not cancelled later as pending.
    debounce_.reset();
    const std::string status = apply_selected_accounts();
    if (applied) applied(status);
  });
}

void ProjectDetail::cancel_pending_selection() {
  if (debounce_) debounce_->cancel();
  debounce_.reset();
}

std::string ProjectDetail::apply_selected_accounts() {
  if (!copy_.inspection) return {};
  // The selection in registry order, whatever order it was given in.
  std::vector<Json> chosen;
  for (const Json& account : accounts_.records()) {
    const std::string id = text_of(account, "id");
    if (std::find(copy_.selected_accounts.begin(), copy_.selected_accounts.end(), id) !=
        copy_.selected_accounts.end()) {
      chosen.push_back(account);
    }
  }
  const Json& groups = (*copy_.inspection)["groups"];
  // The mapping is rebuilt from scratch, so earlier manual mappings are dropped. The i-th group
  // gets the i-th chosen account: 5 groups and 3 accounts map 3 and leave 2; extra accounts stay
  // unused, and left cannot underflow because mapped never exceeds the group count.
  Json mappings = Json::object();
  const std::size_t mapped = std::min(groups.size(), chosen.size());
  for (std::size_t i = 0; i < mapped; ++i) mappings[text_of(groups[i], "folder")] = text_of(chosen[i], "id");
  copy_.mappings = std::move(mappings);
  const std::size_t left = groups.size() - mapped;
  return "已自动对应 " + std::to_string(mapped) + " 个分组；剩余 " + std::to_string(left) +
         " 个分组可继续选账号或手动设置";
}

const Json& ProjectDetail::group_at(std::size_t row) const {
  // Rows index the inspection's groups, the ones the table shows.
  if (!copy_.inspection || row >= (*copy_.inspection)["groups"].size()) throw UserError("没有找到所选分组");
  return (*copy_.inspection)["groups"][row];
}

std::string ProjectDetail::commit_group_account(std::size_t row, const std::string& account_selector) {
  const Json& group = group_at(row);
  const Json account = accounts_.find_account(account_selector);
  const std::string id = text_of(account, "id");
  cancel_pending_selection();  // the user's explicit choice outranks a selection still settling
  std::vector<std::string> selected;
  // Rebuilds the selection in registry order with the chosen account added, so it keeps the same
  // order as open() and apply_selected_accounts.
  for (const Json& a : accounts_.records()) {
    const std::string aid = text_of(a, "id");
    if (aid == id || std::find(copy_.selected_accounts.begin(), copy_.selected_accounts.end(), aid) !=
                         copy_.selected_accounts.end()) {
      selected.push_back(aid);
    }
  }
  copy_.selected_accounts = std::move(selected);
  copy_.mappings[text_of(group, "folder")] = id;
  // Any explicit row choice switches the whole project to manual assignment.
  copy_.assignment_mode = "manual";
  return "已设置：" + text_of(group, "group") + " → " + text_of(account, "name");
}

Json ProjectDetail::group_account(std::size_t row) const {
  const Json& group = group_at(row);
  const std::string key = mapped_account_key(group);
  // No mapping under folder or group name is a user error naming the group.
  if (key.empty()) throw UserError(text_of(group, "group") + " 尚未选择账号，请点击该行“对应账号”选择");
  return accounts_.find_account(key);
}

std::optional<std::size_t> ProjectDetail::move_group(std::size_t row, int delta) {
  Json& groups = copy_.groups;
  if (row >= groups.size()) return std::nullopt;
  // Works on copy_.groups: row 0 with delta -1 gives -1 and nullopt; row 2 with delta +1 among 4
  // groups gives 3.
  const long long target = static_cast<long long>(row) + delta;
  if (target < 0 || target >= static_cast<long long>(groups.size())) return std::nullopt;
  std::swap(groups[row], groups[static_cast<std::size_t>(target)]);
  return static_cast<std::size_t>(target);
}

void ProjectDetail::remove_group(std::size_t row) {
  if (row >= copy_.groups.size()) return;
  // Copied before the erase, which would invalidate a reference; mappings under both the folder
  // and the group name are then removed.
  const Json group = copy_.groups[row];
  copy_.groups.erase(copy_.groups.begin() + static_cast<std::ptrdiff_t>(row));
  for (const char* key : {"folder", "group"}) {
    const std::string k = text_of(group, key);
    if (!k.empty()) copy_.mappings.erase(k);
  }
}

bool ProjectDetail::add_group(const std::string& folder) {
  const std::string wanted = absolute_text(folder);
  for (const Json& g : copy_.groups) {
    if (absolute_text(text_of(g, "folder")) == wanted) return false;
  }
  // The group name is the folder's last path component; the prompt file stays empty until a rescan
  // fills it.
  copy_.groups.push_back(Json{{"folder", folder}, {"group", file_name(folder)}, {"prompt_file", ""}});
  return true;
}

void ProjectDetail::drop_last_group() {
  if (!copy_.groups.empty()) copy_.groups.erase(copy_.groups.end() - 1);
}

void ProjectDetail::set_source_folder(const std::string& folder) {
  copy_.project_dir = folder;
  copy_.groups = Json::array();
  copy_.mappings = Json::object();
  // The output folder is defaulted only when blank, so a folder the user chose survives a source
  // change; the inspection is left for the next rescan to replace.
  if (trim(copy_.output_dir).empty()) copy_.output_dir = path_text(u8_path(folder) / u8_path(PROJECT_OUTPUT_FOLDER));
}

bool ProjectDetail::account_exists(const std::string& id_or_name) const {
  for (const Json& account : accounts_.records()) {
    if (text_of(account, "id") == id_or_name || text_of(account, "name") == id_or_name) return true;
  }
  return false;
}

void ProjectDetail::accounts_changed() {
  std::vector<std::string> kept;
  for (const auto& id : copy_.selected_accounts) {
    // Only the selection is pruned; mappings to vanished accounts are filtered later by edit().
    if (accounts_.find_by_id(id)) kept.push_back(id);
  }
  copy_.selected_accounts = std::move(kept);
}

ProjectEdit ProjectDetail::edit() const {
  ProjectEdit e;
  e.project = copy_.project_id;
  e.name = copy_.name;
  e.project_dir = copy_.project_dir;
  e.prompt_preference = copy_.prompt_preference;
  e.assignment_mode = copy_.assignment_mode;
  e.output_dir = copy_.output_dir;
  e.auto_submit = copy_.auto_submit;
  e.auto_download = copy_.auto_download;
  e.account_pool.emplace();
  for (const auto& id : copy_.selected_accounts) {
    // Ids that left the registry since the last accounts_changed are also skipped here.
    if (accounts_.find_by_id(id)) e.account_pool->push_back(id);
  }
  // A mapping to an account deleted or renamed elsewhere shows "账号不存在" and is not kept.
  e.account_mappings = Json::object();
  for (const auto& [key, value] : copy_.mappings.items()) {
    if (value.is_string() && account_exists(value.get<std::string>())) (*e.account_mappings)[key] = value;
  }
  e.groups = copy_.groups;
  return e;
}

Freshness ProjectDetail::freshness() const {
  for (const Json& record : projects_.records()) {
    // Whole-record equality, so any stored change, including from another page, counts as changed.
    if (text_of(record, "id") == copy_.project_id) return record == base_record_ ? Freshness::same : Freshness::changed;
  }
  return Freshness::gone;
}

void ProjectDetail::rebase() {
  for (const Json& record : projects_.records()) {
    if (text_of(record, "id") == copy_.project_id) base_record_ = record;
  }
}

std::string ProjectDetail::save() {
  // If update throws, rebase is skipped and base_record_ still holds the older record.
  const UpdatedProject saved = projects_.update(edit());
  rebase();
  return "项目已保存 · " + std::to_string(saved.group_count) + " 个分组";
}

std::string ProjectDetail::start_project() {
  // Saved first so the queue starts from the record as edited; a failing save throws before
  // anything starts.
  save();
  StartRequest request;
  request.project = copy_.project_id;
  const StartResult result = queue_.start(request);
  std::string log = "项目自动投喂开始：";
  for (const StartedGroup& a : result.assignments) {
    log += "\n" + a.group + " → " + a.account + " · 完整提示词 " + a.prompt_file + " · 预计视频 " +
           std::to_string(a.expected_videos);
  }
  scheduler_.scheduler_log_write(log);
  const std::string& mode = result.assignment_mode;
  const std::string label = choice_label(assignment_mode_options(), mode);
  // A mode value with no label is shown as the raw value.
  return "已开始：" + std::to_string(result.assignments.size()) + " 个分组，模式 " + (label.empty() ? mode : label);
}

std::pair<std::string, std::string> ProjectDetail::preview_project() {
  // The dry run still saves the copy first.
  save();
  StartRequest request;
  request.project = copy_.project_id;
  request.dry_run = true;
  const StartResult result = queue_.start(request);
  std::string lines;
  for (const StartedGroup& a : result.assignments) {
    if (!lines.empty()) lines += "\n";
    lines += a.group + " → " + a.account + " · " + a.prompt_file + " · 预计视频 " + std::to_string(a.expected_videos);
  }
  return {"预览完成：" + std::to_string(result.assignments.size()) + " 个分组，不会打开浏览器", lines};
}

std::string ProjectDetail::start_single_group(std::size_t row) {
  // The group and its account are resolved before saving, so a missing mapping throws before
  // anything is written.
  const Json group = group_at(row);
  const Json account = group_account(row);
  const std::vector<GroupRuntime> before = runtimes();
  // The verb is taken from the status before this start: a status starting with "失败" makes it
  // "重新启动".
  const bool failed = row < before.size() && before[row].status.rfind("失败", 0) == 0;
  save();
  const std::string id = text_of(account, "id");
  StartRequest request;
  request.project = copy_.project_id;
  request.groups = {GroupChoice{text_of(group, "folder"), text_of(group, "prompt_file")}};
  request.assignment.accounts = {id};
  request.assignment.mode = "manual";
  // Forces manual mode with just this folder mapped, whatever the project's mode, using the copy's
  // submit, download and output settings.
  request.assignment.mappings = std::map<std::string, std::string>{{text_of(group, "folder"), id}};
  request.auto_submit = copy_.auto_submit;
  request.auto_download = copy_.auto_download;
  request.output_dir = copy_.output_dir;
  const StartResult result = queue_.start(request);
  const std::string verb = failed ? "重新启动" : "启动";
  const std::string pair = text_of(group, "group") + " → " + text_of(account, "name");
  scheduler_.scheduler_log_write("单组" + verb + "：" + pair + " · " + std::to_string(result.assignments.size()) +
                                  " 个任务");
  return "已" + verb + "：" + pair;
}

std::string ProjectDetail::continue_group_download(std::size_t row) {
  const Json& group = group_at(row);
  // The most recent job of this group in the project; no job, or no continuation set, is a user
  // error.
  const Json* job =
      latest_project_group_job(jobs_.records(), copy_.project_id, text_of(group, "folder"), text_of(group, "group"));
  if (!job || !continue_download_) throw UserError(text_of(group, "group") + " 没有可继续下载的任务");
  continue_download_(text_of(*job, "id"));
  return "已继续下载：" + text_of(group, "group");
}

void ProjectDetail::stop_project() {
  queue_.stop_project_automation();
  scheduler_.scheduler_log_write("已停止项目自动投喂；已打开的浏览器不会强制关闭。");
}

void ProjectDetail::start_periodic_refresh(std::function<bool()> tick) {
  // Cancels any earlier chain so only one refresh timer is ever pending.
  stop_periodic_refresh();
  refresh_tick_ = std::move(tick);
  arm_refresh();
}

void ProjectDetail::stop_periodic_refresh() {
  if (refresh_) refresh_->cancel();
  refresh_.reset();
}

void ProjectDetail::arm_refresh() {
  refresh_ = ctx_.loop.after(DETAIL_REFRESH_MS, [this, alive = alive_] {
    if (!*alive) return;
    // Reset before the tick, so refresh_armed() is false while it runs and stays false when the
    // chain ends.
    refresh_.reset();
    // While a project run is on, each refresh also nudges the launcher to start the next queued
    // job.
    if (jobs_.running()) queue_.launch_next_project_job();
    // The chain ends when no tick is set or the tick reports that the table is gone; otherwise it
    // re-arms for another DETAIL_REFRESH_MS.
    if (!refresh_tick_ || !refresh_tick_()) return;
    ctx_.listener.projects_changed();  // the project center's counts follow the same jobs
    arm_refresh();
  });
}

}  // namespace tav
