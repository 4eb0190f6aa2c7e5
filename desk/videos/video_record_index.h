#pragma once
// Where the record of one address and account is, kept as records come and go so a report does
// not walk the records: the position of the first record in list order whose url is that exact
// text and whose account_id is that exact non-empty text. Records whose url or account_id is no
// text are not found, as the walk does not find them. Positions follow insertions at the front
// without touching the entries. UI thread only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json_store.h"

namespace tav {

class VideoRecordIndex {
 public:
  // The first record of `account_id` and `url`, or nothing.
  std::optional<std::size_t> find(std::string_view account_id, std::string_view url) const;
  // `record` was inserted before all others.
  void inserted_at_front(const Json& record);
  // `record` at `position` was removed, and no record stood behind it.
  void removed_last(const Json& record, std::size_t position);
  // Indexes what a range-for over `records` walks, afresh; only a list has positions.
  void rebuild(const Json& records);
  void clear();

 private:
  // "<account length>:<account><url>", unambiguous for any texts.
  static std::string key(std::string_view account_id, std::string_view url);
  static std::optional<std::string> key_of(const Json& record);

  // Key -> position minus front_inserts_ at the time it was stored.
  std::unordered_map<std::string, long long> first_;
  long long front_inserts_ = 0;
};

}  // namespace tav
