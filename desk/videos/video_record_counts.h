#pragma once
// Counts over the video records, kept as records come and go so the quota views and the status
// never walk them: records per day, in all and per account, and saved records. A record counts
// on the day its created_at text begins with (the first ten characters, "%Y-%m-%d", of a text
// value) and for the account whose id its account_id text is exactly (any other value stands for
// ""); it counts as saved while its saved_at is truthy. UI thread only.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/json_store.h"

namespace tav {

class VideoRecordCounts {
 public:
  // The length of a "%Y-%m-%d" date: the part of created_at a record is counted under.
  static constexpr std::size_t DATE_LENGTH = 10;

  void add(const Json& record) { change(record, 1); }
  void remove(const Json& record) { change(record, -1); }
  // A record's saved_at went from truthy `was` to truthy `now`.
  void saved_changed(bool was, bool now) { saved_ += static_cast<long long>(now) - static_cast<long long>(was); }
  // Counts what a range-for over `records` walks, afresh.
  void rebuild(const Json& records);
  void clear();

  // Records whose created_at begins with `date`, of one account or of all. Only a date of
  // DATE_LENGTH characters can match; scan answers for any other.
  long long count(const std::string& date, const std::optional<std::string>& account_id) const;
  long long saved() const { return saved_; }

  // The same answer as count by walking the records, for any `date`.
  static long long scan(const Json& records, const std::string& date, const std::optional<std::string>& account_id);

 private:
  struct Day {
    long long all = 0;
    std::unordered_map<std::string, long long> by_account;
  };
  void change(const Json& record, long long step);

  std::map<std::string, Day, std::less<>> days_;
  long long saved_ = 0;
};

}  // namespace tav
