/*
 * Keeps the keys sorted by name through an index rather than by sorting the keys themselves.
 * order_ lists, in name order, the slots of keys_ in use, and spare_ lists the other slots, so a
 * slot is in one of the two lists and never in both. Lookups and insertions start with Search, a
 * binary search over order_. Inserting and erasing shift only these small numbers and pass slots
 * between the lists, which is how the storage of a removed key's name and bytes gets used again.
 */
#include "sim/state/KeyStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

// A four-character name as one number that orders as its bytes do, unsigned.
uint32_t NameNumber(std::string_view name) {
  // Loaded through memcpy because the characters need not be aligned for a uint32_t. On a
  // little-endian host the swap then puts the first character in the top byte, so "LSSB" gives
  // 0x4C535342.
  uint32_t number;
  std::memcpy(&number, name.data(), sizeof number);
  return __builtin_bswap32(number);
}

// The order of std::string's operator<. Names are four characters in practice, compared
// as one number each without a call into the C library. Inline: every search compares a few.
[[gnu::always_inline]] inline int Compare(std::string_view a, std::string_view b) {
  if (a.size() == 4 && b.size() == 4) {
    const uint32_t x = NameNumber(a), y = NameNumber(b);
    return x < y ? -1 : x > y;
  }
  // Agrees with the numeric path above, since std::string_view also compares characters as
  // unsigned, so names of mixed lengths still sort consistently.
  return a.compare(b);
}

}  // namespace

KeyStore::KeyStore(std::initializer_list<value_type> keys) {
  // A name listed twice keeps its first bytes, because emplace_hint leaves a held key alone.
  for (const value_type &key : keys) emplace_hint(end(), key.first, key.second);
}

KeyStore &KeyStore::operator=(const KeyStore &other) {
  if (this == &other) return *this;
  // Every key's room is taken in order, the first ones for the other's keys.
  if (keys_.size() < other.size()) keys_.resize(other.size());
  order_.resize(other.size());
  for (size_t i = 0; i < other.size(); ++i) {
    // Read through the other store's order, so slot i here receives its i-th name and the new
    // order is simply 0, 1, 2 and so on.
    const value_type &key = other.keys_[other.order_[i]];
    keys_[i].first.assign(key.first);
    keys_[i].second.assign(key.second.begin(), key.second.end());
    order_[i] = static_cast<uint32_t>(i);
  }
  spare_.clear();
  // Pushed from the highest slot down because Insert takes from the back: with 5 slots and 3 keys
  // copied, spare_ is 4, 3 and the next new key gets slot 3.
  for (size_t i = keys_.size(); i > other.size(); --i) spare_.push_back(static_cast<uint32_t>(i - 1));
  return *this;
}

KeyStore::Place KeyStore::Search(std::string_view name) const {
  size_t low = 0, high = order_.size();
  while (low < high) {
    const size_t middle = (low + high) / 2;
    const int order = Compare(NameAt(middle), name);
    if (order == 0) return {middle, true};
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Everything before low sorts below the name and everything from low on sorts above it, so low
  // is where the name must be inserted.
  return {low, false};
}

KeyStore::iterator KeyStore::find(std::string_view name) {
  const Place place = Search(name);
  return place.held ? iterator{this, place.position} : end();
}

KeyStore::const_iterator KeyStore::find(std::string_view name) const {
  return const_cast<KeyStore *>(this)->find(name);
}

const Bytes &KeyStore::at(std::string_view name) const {
  const const_iterator found = find(name);
  if (found == end()) throw std::out_of_range("no controller key " + std::string(name));
  return found->second;
}

Bytes &KeyStore::operator[](std::string_view name) {
  const Place place = Search(name);
  if (place.held) return keys_[order_[place.position]].second;
  return Insert(place.position, name)->second;
}

KeyStore::iterator KeyStore::emplace_hint(const_iterator, std::string_view name, const Bytes &bytes) {
  const Place place = Search(name);
  if (place.held) return {this, place.position};
  const iterator made = Insert(place.position, name);
  made->second.assign(bytes.begin(), bytes.end());
  return made;
}

KeyStore::iterator KeyStore::Insert(size_t position, std::string_view name) {
  uint32_t place;
  if (spare_.empty()) {
    place = static_cast<uint32_t>(keys_.size());
    // May reallocate keys_, so a reference to a key's bytes must not be kept across the making of
    // another key.
    keys_.emplace_back();
  } else {
    place = spare_.back();
    spare_.pop_back();
  }
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(position), place);
  keys_[place].first.assign(name);
  // A reused slot still holds the removed key's bytes until this point; clear drops them but keeps
  // their capacity.
  keys_[place].second.clear();
  return {this, position};
}

KeyStore::iterator KeyStore::erase(const_iterator first, const_iterator last) {
  const auto from = order_.begin() + static_cast<std::ptrdiff_t>(first.position());
  const auto to = order_.begin() + static_cast<std::ptrdiff_t>(last.position());
  // The slots must be saved before the erase below takes them out of order_, or they would be in
  // neither list and never be reused.
  spare_.insert(spare_.end(), from, to);
  order_.erase(from, to);
  return {this, first.position()};
}

size_t KeyStore::erase(std::string_view name) {
  const const_iterator found = find(name);
  if (found == end()) return 0;
  erase(found);
  return 1;
}

}  // namespace sim
