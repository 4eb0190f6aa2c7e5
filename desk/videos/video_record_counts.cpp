/*
 * Keeps per-day and per-account tallies of video records, plus a tally of saved records, so counts
 * never need a walk over the records. add and remove both go through change with a step of +1 or
 * -1. rebuild clears the tallies and re-adds every record. count reads the tallies, and scan works
 * out the same answer by walking the records. Any entry that falls to zero is erased, so days_ and
 * by_account only ever hold positive counts.
 */
#include "desk/videos/video_record_counts.h"

#include <string_view>

#include "common/truthy.h"

namespace tav {
namespace {

// Any value that is not a string reads as the empty string. The result refers into the JSON value
// or to a static empty string, so nothing is copied.
const std::string& text_of(const Json& value) {
  static const std::string none;
  return value.is_string() ? value.get_ref<const std::string&>() : none;
}

}  // namespace

void VideoRecordCounts::change(const Json& record, long long step) {
  // The saved tally moves before any date check, so a record with no usable created_at still
  // counts as saved.
  if (truthy(member(record, "saved_at"))) saved_ += step;
  const std::string& created = text_of(member(record, "created_at"));
  // A created_at shorter than DATE_LENGTH, such as "abc" or a non-text value read as "", is not
  // counted under any day.
  if (created.size() < DATE_LENGTH) return;  // begins with no date
  const std::string_view date(created.data(), DATE_LENGTH);
  auto day = days_.find(date);
  if (day == days_.end()) {
    // Removing a record whose day has no entry changes nothing, so a tally is never created below
    // zero.
    if (step < 0) return;
    day = days_.emplace(std::string(date), Day{}).first;
  }
  const std::string& account = text_of(member(record, "account_id"));
  auto it = day->second.by_account.find(account);
  if (it == day->second.by_account.end()) {
    if (step < 0) return;
    // A new account starts at 0, and the shared += step below raises it to 1.
    it = day->second.by_account.emplace(account, 0).first;
  }
  it->second += step;
  day->second.all += step;
  // Erasing at zero lets count answer 0 through the not-found path and keeps empty days out of the
  // map.
  if (it->second <= 0) day->second.by_account.erase(it);
  if (day->second.all <= 0) days_.erase(day);
}

void VideoRecordCounts::rebuild(const Json& records) {
  clear();
  for (const auto& record : records) add(record);
}

void VideoRecordCounts::clear() {
  days_.clear();
  saved_ = 0;
}

long long VideoRecordCounts::count(const std::string& date, const std::optional<std::string>& account_id) const {
  const auto day = days_.find(date);
  if (day == days_.end()) return 0;
  if (!account_id) return day->second.all;
  const auto it = day->second.by_account.find(*account_id);
  return it == day->second.by_account.end() ? 0 : it->second;
}

long long VideoRecordCounts::scan(const Json& records, const std::string& date,
                                  const std::optional<std::string>& account_id) {
  long long count = 0;
  for (const auto& video : records) {
    // This is a prefix match. An empty date matches every record, and a created_at shorter than
    // date never matches.
    if (text_of(member(video, "created_at")).compare(0, date.size(), date) != 0) continue;
    // A non-text account_id reads as "", so it matches only an asked account of "".
    if (account_id && text_of(member(video, "account_id")) != *account_id) continue;
    ++count;
  }
  return count;
}

}  // namespace tav
