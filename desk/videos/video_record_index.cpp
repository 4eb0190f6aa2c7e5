/*
 * Maps each pair of account and url to the list position of the first record with that pair.
 * Entries are stored relative to a running count of front insertions: each entry holds its
 * position minus front_inserts_ at the time it was stored, and find adds the current count back.
 * This way one insertion at the front shifts every position by one without touching any entry.
 * rebuild indexes a list afresh, while inserted_at_front and removed_last keep the index current
 * between rebuilds.
 */
#include "desk/videos/video_record_index.h"

namespace tav {

std::string VideoRecordIndex::key(std::string_view account_id, std::string_view url) {
  // The length prefix keeps keys apart. Account "ab" with url "c" gives "2:abc", while account "a"
  // with url "bc" gives "1:abc".
  std::string text = std::to_string(account_id.size());
  text.reserve(text.size() + 1 + account_id.size() + url.size());
  text += ':';
  text.append(account_id);
  text.append(url);
  return text;
}

std::optional<std::string> VideoRecordIndex::key_of(const Json& record) {
  const Json& url = member(record, "url");
  const Json& account = member(record, "account_id");
  if (!url.is_string() || !account.is_string()) return std::nullopt;
  const auto& account_text = account.get_ref<const std::string&>();
  // An empty account is never indexed, which matches find refusing an empty account_id.
  if (account_text.empty()) return std::nullopt;
  return key(account_text, url.get_ref<const std::string&>());
}

std::optional<std::size_t> VideoRecordIndex::find(std::string_view account_id, std::string_view url) const {
  if (account_id.empty()) return std::nullopt;
  const auto it = first_.find(key(account_id, url));
  if (it == first_.end()) return std::nullopt;
  // For example, a record stored at 0 by rebuild, followed by two front insertions, gives 0 + 2 =
  // 2.
  return static_cast<std::size_t>(it->second + front_inserts_);
}

void VideoRecordIndex::inserted_at_front(const Json& record) {
  ++front_inserts_;
  // The new record sits at position 0 (-front_inserts_ + front_inserts_) and now comes before any
  // older record with the same key, so it overwrites that entry.
  if (auto k = key_of(record)) first_[std::move(*k)] = -front_inserts_;
}

void VideoRecordIndex::removed_last(const Json& record, std::size_t position) {
  const auto k = key_of(record);
  if (!k) return;
  const auto it = first_.find(*k);
  // An earlier record of the same key stays the first.
  if (it != first_.end() && static_cast<std::size_t>(it->second + front_inserts_) == position) first_.erase(it);
}

void VideoRecordIndex::rebuild(const Json& records) {
  clear();
  if (!records.is_array()) return;
  first_.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // emplace leaves an existing key alone, so a later duplicate never displaces the first
    // position.
    if (auto k = key_of(records[i])) first_.emplace(std::move(*k), static_cast<long long>(i));
  }
}

void VideoRecordIndex::clear() {
  first_.clear();
  // The offset resets because rebuild stores absolute positions.
  front_inserts_ = 0;
}

}  // namespace tav
