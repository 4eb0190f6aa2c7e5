#pragma once
// The account registry: naming, creation, lookup, renaming, deletion and the daily quota view.
// It owns the account records (accounts.json, Json objects in creation order); others read them
// through its views and change them through its operations. Only the UI thread calls it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/core/context.h"
#include "desk/core/record_seam.h"
#include "desk/core/user_error.h"

namespace tav {

class SchedulerSettingsStore;

// What the registry needs of the video records, which the video library owns.
class AccountVideos {
 public:
  virtual ~AccountVideos() = default;
  // Videos whose created_at starts with `date` ("%Y-%m-%d"), of one account or of all.
  virtual long long videos_created_on(const std::string& date, const std::optional<std::string>& account_id) const = 0;
  // The account's video records take its new name, written at once; throws the system's failure.
  virtual void account_renamed(const std::string& account_id, const std::string& name) = 0;
};

inline constexpr long long DEFAULT_DAILY_LIMIT = 3;
inline constexpr long long MAX_DAILY_LIMIT = 9999;

// Another account already has the name ("已存在同名账号" on create, "已存在同名账号。" on rename).
struct DuplicateAccountName : UserError {
  using UserError::UserError;
};

struct AccountQuota {
  long long limit = DEFAULT_DAILY_LIMIT;
  bool enabled = true;
};

// Over the accounts whose quota is on: how many can take work today, and their limits summed.
struct QuotaTotals {
  long long schedulable = 0;
  long long total_daily_limit = 0;
};

class AccountRegistry {
 public:
  AccountRegistry(Context& ctx, SchedulerSettingsStore& settings) : ctx_(ctx), settings_(settings) {}
  // The video records, once the library exists; without them no account has videos.
  void attach_videos(AccountVideos& videos) { videos_ = &videos; }

  // The records in registry order.
  const Json& records() const { return accounts_; }
  // The record with this id, or null.
  const Json* find_by_id(const std::string& id) const;
  // Reads accounts.json of the active data root; anything but a list reads as empty.
  void load();
  // Writes accounts.json; throws the system's failure.
  void save();

  // First free "账号001", "账号002", ... (at least three digits).
  std::string next_account_name() const;

  // Trims the name, creates profiles/{id}, appends and saves; returns the new record.
  // UserError: "账号名称不能为空", "已存在同名账号".
  Json create_account(const std::string& name);

  // By id or exact name, first match in registry order; returns a copy of the record.
  // UserError: "缺少账号名称或账号 ID", "没有找到账号：{selector}".
  Json find_account(const std::string& selector) const;
  // The selector as it arrives from outside: absent (null) counts as empty, a number as its text.
  Json find_account(const Json& selector) const;
  Json find_account(const char* selector) const { return find_account(std::string(selector)); }

  // Renames the account with `id`. Returns false (nothing changed) when the trimmed name is
  // empty; throws DuplicateAccountName("已存在同名账号。") when another account has that name.
  // Video records of the account follow the new name.
  bool rename_account(const std::string& id, const std::string& new_name);

  // Removes the profile folders that lie directly in the profiles folder (never through a link),
  // then the accounts.
  // A failed folder removal throws UserError and leaves the registry unchanged.
  // Returns the number of accounts removed.
  int delete_accounts(const std::vector<std::string>& ids);

  AccountQuota quota_for_account(const std::string& account_id) const;
  // Stores one quota entry (limit clamped to 0..MAX_DAILY_LIMIT) and writes the scheduler settings.
  void set_account_quota(const std::string& account_id, long long limit, bool enabled);

  // id, name, created_at, daily_limit, today_success, remaining, enabled, status.
  Json account_control_record(const Json& record) const;
  // The view of every account, in registry order.
  Json control_records() const;
  // What the views of every account add up to, without building them.
  QuotaTotals quota_totals() const;

  // Videos whose created_at starts with today's local date, optionally of one account.
  long long today_video_count(const std::optional<std::string>& account_id = std::nullopt) const;

  // profiles/{id} of the current data root (not resolved).
  std::filesystem::path profile_dir(const Json& record) const;
  std::filesystem::path profiles_root() const;
  // Records with these ids, in registry order.
  std::vector<Json> records_with_ids(const std::vector<std::string>& ids) const;

 private:
  friend struct testing::RecordSeam;
  Json* find_mutable(const std::string& id);
  bool name_taken(const std::string& name, const std::string& except_id = {}) const;

  Context& ctx_;
  SchedulerSettingsStore& settings_;
  AccountVideos* videos_ = nullptr;
  Json accounts_ = Json::array();
};

}  // namespace tav
