/*
 * Keeps the account records as a Json array mirrored in accounts.json of the data root, and joins
 * them with the quota entries of the scheduler settings and the video counts of the attached
 * library to build per-account views and totals. Each change to the array is followed by save();
 * create and delete restore the array when the write throws, and listeners hear of a change only
 * after the write succeeded. Quotas live in the settings store, not in the records, and lookups
 * match the "id" and "name" members read as text.
 */
#include "desk/accounts/account_registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/accounts/scheduler_settings_store.h"
#include "desk/core/data_root.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

std::string id_of(const Json& record) { return text_or_empty(member(record, "id")); }
std::string name_of(const Json& record) { return text_or_empty(member(record, "name")); }

// The stored limit: missing → default; null, "", 0, false → 0; numbers cut; digit texts read.
// Any other value marks a damaged entry, which counts as 0 so it never schedules extra work.
long long read_limit(const Json& entry) {
  // Only an entry that has the key, even holding null, is read further; without it the default of
  // 3 holds.
  if (!entry.contains("limit")) return DEFAULT_DAILY_LIMIT;
  const Json& limit = entry["limit"];
  if (limit.is_null() || (limit.is_string() && limit.get<std::string>().empty())) return 0;
  // The result of loose_int is floored at 0, so a stored -5 reads as 0.
  return std::max<long long>(0, loose_int(limit).value_or(0));
}

long long remaining_today(const AccountQuota& quota, long long today) {
  // Example: limit 3 with 5 videos today gives 0, not -2.
  return std::max<long long>(0, quota.limit - today);
}

}  // namespace

void AccountRegistry::load() {
  Json records = read_json(ctx_.data.accounts_file(), Json::array());
  // A file holding an object or a number reads as an empty list, so accounts_ stays an array.
  accounts_ = records.is_array() ? std::move(records) : Json::array();
}

void AccountRegistry::save() { write_json(ctx_.data.accounts_file(), accounts_); }

std::string AccountRegistry::next_account_name() const {
  std::set<std::string> names;
  for (const auto& account : accounts_) names.insert(name_of(account));
  // Counting from 1 with "%03zu": when 账号001 and 账号002 are taken, 账号003 is returned; beyond 999
  // the names grow to four digits. The set is finite, so the loop ends.
  for (std::size_t index = 1;; ++index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%03zu", index);
    std::string name = std::string("账号") + buffer;
    if (!names.count(name)) return name;
  }
}

bool AccountRegistry::name_taken(const std::string& name, const std::string& except_id) const {
  for (const auto& account : accounts_) {
    // With an empty except_id every account counts; given an id, that account's own name is
    // ignored, so renaming to the current name passes.
    if (name_of(account) == name && (except_id.empty() || id_of(account) != except_id)) return true;
  }
  return false;
}

Json AccountRegistry::create_account(const std::string& raw_name) {
  const std::string name = trim(raw_name);
  if (name.empty()) throw UserError("账号名称不能为空");
  if (name_taken(name)) throw DuplicateAccountName("已存在同名账号");

  // Whole seconds plus the first 8 characters of a uuid4 keep two accounts created in the same
  // second apart.
  const auto seconds = static_cast<long long>(std::floor(ctx_.clock.now()));
  Json record = Json::object();
  record["id"] = "acc_" + std::to_string(seconds) + "_" + uuid4().substr(0, 8);
  record["name"] = name;
  record["created_at"] = ctx_.clock.local_time_text();

  // The profile folder is made before the list changes, so a failure there throws with the
  // registry untouched.
  fs::create_directories(profile_dir(record));
  accounts_.push_back(record);
  try {
    save();
  } catch (...) {
    // Drops the record just appended so memory matches the file that could not be written, then
    // rethrows.
    accounts_.erase(accounts_.end() - 1);
    throw;
  }
  ctx_.listener.accounts_changed();
  return record;
}

Json AccountRegistry::find_account(const std::string& raw_selector) const {
  const std::string selector = trim(raw_selector);
  if (selector.empty()) throw UserError("缺少账号名称或账号 ID");
  for (const auto& account : accounts_) {
    // Id and name are tested per record, so a name equal to another account's id matches whichever
    // comes first.
    if (id_of(account) == selector || name_of(account) == selector) return account;
  }
  throw UserError("没有找到账号：" + selector);
}

Json AccountRegistry::find_account(const Json& selector) const {
  return find_account(selector.is_null() ? std::string() : value_text(selector));
}

const Json* AccountRegistry::find_by_id(const std::string& id) const {
  for (const auto& account : accounts_) {
    if (id_of(account) == id) return &account;
  }
  return nullptr;
}

Json* AccountRegistry::find_mutable(const std::string& id) {
  for (auto& account : accounts_) {
    if (id_of(account) == id) return &account;
  }
  return nullptr;
}

bool AccountRegistry::rename_account(const std::string& id, const std::string& new_name) {
  const std::string name = trim(new_name);
  // This returns before the lookup, so a blank name for an unknown id gives false, not a throw.
  if (name.empty()) return false;
  Json* account = find_mutable(id);
  if (!account) throw UserError("没有找到账号：" + id);
  if (name_taken(name, id)) throw DuplicateAccountName("已存在同名账号。");

  (*account)["name"] = name;
  save();
  // The registry file is written before the video records follow the new name; both listeners are
  // told afterwards.
  if (videos_) videos_->account_renamed(id, name);
  ctx_.listener.accounts_changed();
  ctx_.listener.videos_changed();
  return true;
}

int AccountRegistry::delete_accounts(const std::vector<std::string>& ids) {
  // Ids with no record are ignored; when none match, nothing is touched and 0 is returned.
  const std::vector<Json> doomed = records_with_ids(ids);
  if (doomed.empty()) return 0;
  const fs::path profiles = absolute_resolved(ctx_.data.profiles_root());
  for (const auto& account : doomed) {
    // A profile that is a link (to outside, or to another account's folder) is left alone.
    const fs::path raw = profile_dir(account);
    const fs::path folder = absolute_resolved(raw);
    std::error_code ec;
    // Skips a profile that is itself a link, a resolved folder not lying directly in the resolved
    // profiles root, and a missing folder; the error codes of these checks are not reported.
    if (fs::is_symlink(raw, ec) || folder.parent_path() != profiles || !fs::exists(folder, ec)) continue;
    fs::remove_all(folder, ec);
    // The throw comes before the list changes, though folders of accounts handled earlier in the
    // loop are already removed.
    if (ec) {
      throw UserError("无法删除账号“" + name_of(account) + "”的独立浏览器目录：" + ec.message());
    }
  }

  // Filtering by id removes every record carrying a listed id.
  const std::set<std::string> gone(ids.begin(), ids.end());
  Json kept = Json::array();
  for (const auto& account : accounts_) {
    if (!gone.count(id_of(account))) kept.push_back(account);
  }
  // The old array is kept so a failed save can put it back.
  Json previous = std::move(accounts_);
  accounts_ = std::move(kept);
  try {
    save();
  } catch (...) {
    accounts_ = std::move(previous);
    throw;
  }
  ctx_.listener.accounts_changed();
  return static_cast<int>(doomed.size());
}

AccountQuota AccountRegistry::quota_for_account(const std::string& account_id) const {
  AccountQuota quota;
  const Json& entry = settings_.quota_entry(account_id);
  // An account without an object entry in the settings gets the default quota: limit 3, enabled.
  if (!entry.is_object()) return quota;
  quota.limit = read_limit(entry);
  const Json& enabled = member(entry, "enabled");
  // Only an explicit false disables; a missing, null or non-boolean value counts as enabled.
  quota.enabled = !(enabled.is_boolean() && !enabled.get<bool>());
  return quota;
}

void AccountRegistry::set_account_quota(const std::string& account_id, long long limit, bool enabled) {
  settings_.set_quota(account_id, std::clamp<long long>(limit, 0, MAX_DAILY_LIMIT), enabled);
  ctx_.listener.scheduler_changed();
}

Json AccountRegistry::account_control_record(const Json& record) const {
  const std::string id = id_of(record);
  const AccountQuota quota = quota_for_account(id);
  const long long today = today_video_count(id);
  std::string status = "已停用";
  // Example: enabled with limit 3 and 2 videos today reads available, with 3 it reads limit
  // reached; a disabled account shows the stopped status whatever its count.
  if (quota.enabled) status = today < quota.limit ? "可用" : "已达上限";
  Json view = Json::object();
  view["id"] = member(record, "id");
  view["name"] = member(record, "name");
  const Json& created = member(record, "created_at");
  // A null created_at is shown as empty text.
  view["created_at"] = created.is_null() ? Json("") : created;
  view["daily_limit"] = quota.limit;
  view["today_success"] = today;
  view["remaining"] = remaining_today(quota, today);
  view["enabled"] = quota.enabled;
  view["status"] = status;
  return view;
}

Json AccountRegistry::control_records() const {
  Json list = Json::array();
  for (const auto& account : accounts_) {
    // Entries that are not objects are skipped, here and in quota_totals.
    if (account.is_object()) list.push_back(account_control_record(account));
  }
  return list;
}

QuotaTotals AccountRegistry::quota_totals() const {
  QuotaTotals totals;
  // The date is read once so every account is counted against the same day.
  const std::string today = ctx_.clock.today();
  for (const auto& account : accounts_) {
    if (!account.is_object()) continue;
    const std::string id = id_of(account);
    const AccountQuota quota = quota_for_account(id);
    if (!quota.enabled) continue;
    // The limit is summed even when today's work is done, while schedulable counts only accounts
    // with something remaining.
    totals.total_daily_limit += quota.limit;
    const long long done = videos_ ? videos_->videos_created_on(today, id) : 0;
    if (remaining_today(quota, done) > 0) ++totals.schedulable;
  }
  return totals;
}

long long AccountRegistry::today_video_count(const std::optional<std::string>& account_id) const {
  // Without attached video records the count is 0.
  return videos_ ? videos_->videos_created_on(ctx_.clock.today(), account_id) : 0;
}

// Not resolved; delete_accounts resolves before comparing with the profiles root.
fs::path AccountRegistry::profile_dir(const Json& record) const { return profiles_root() / u8_path(id_of(record)); }

fs::path AccountRegistry::profiles_root() const { return ctx_.data.profiles_root(); }

std::vector<Json> AccountRegistry::records_with_ids(const std::vector<std::string>& ids) const {
  // The set is only for lookup; the result follows registry order, not the order of ids.
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<Json> out;
  for (const auto& account : accounts_) {
    if (wanted.count(id_of(account))) out.push_back(account);
  }
  return out;
}

}  // namespace tav
