// The one lookup by key of the document recogniser: every by-name access to
// its ordered maps goes through it, so a missing name always reads alike.
#pragma once

#include <stdexcept>

namespace zorvek_internal {
namespace detail {

// The value stored under `key`. A missing key throws std::out_of_range
// "invalid map<K, T> key": the text callers and tests rely on, whatever the
// standard library's own at() would say.
template <class Map, class Key>
const typename Map::mapped_type& MapLookup(const Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

}  // namespace detail
}  // namespace zorvek_internal
