#pragma once
// Objects of the inspection result built key by key.
#include <cstddef>
#include <utility>

#include "common/json_store.h"

namespace tav {

// An object from keys known to differ, with room for all of them made first. operator[] searches
// the earlier keys, and when the object grows it copies every value it holds (the key is const,
// so an entry cannot move): adding a key after a large array copied the whole array.
class JsonObjectBuilder {
 public:
  explicit JsonObjectBuilder(std::size_t keys) : object_(Json::value_t::object) {
    object_.get_ref<Json::object_t&>().reserve(keys);
  }
  template <class V>
  JsonObjectBuilder& add(const char* key, V&& value) {
    object_.get_ref<Json::object_t&>().emplace_back(key, std::forward<V>(value));
    return *this;
  }
  Json take() { return std::move(object_); }

 private:
  Json object_;
};

}  // namespace tav
