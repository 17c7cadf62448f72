// The system controller's keys as the machine holds them: each key's name and bytes, in
// the order of the names (as the trace, the state file and the reports list them).
//
// Held as a short sorted array of places rather than a tree: a machine holds a handful of
// keys, and the module reads and writes some of them on every boot. A key removed, or one
// left over when a smaller store is copied in, keeps its room (its name's and its bytes')
// for the next key made, so that the keys a boot makes again every boot allocate nothing
// once they have been made once.
#ifndef SIM_STATE_KEYSTORE_H_
#define SIM_STATE_KEYSTORE_H_

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/support/Bytes.h"

namespace sim {

class KeyStore {
 public:
  using value_type = std::pair<std::string, Bytes>;

 private:
  // A key by its position in the order of names.
  template <bool kConst>
  class Iterator {
    using Store = std::conditional_t<kConst, const KeyStore, KeyStore>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = KeyStore::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<kConst, const value_type &, value_type &>;
    using pointer = std::conditional_t<kConst, const value_type *, value_type *>;

    Iterator() = default;
    Iterator(Store *store, size_t position) : store_(store), position_(position) {}
    operator Iterator<true>() const { return {store_, position_}; }

    reference operator*() const { return store_->keys_[store_->order_[position_]]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    Iterator &operator++() { return ++position_, *this; }
    Iterator operator++(int) { return {store_, position_++}; }
    Iterator &operator--() { return --position_, *this; }
    Iterator operator--(int) { return {store_, position_--}; }
    Iterator &operator+=(difference_type n) { return position_ += n, *this; }
    Iterator &operator-=(difference_type n) { return position_ -= n, *this; }
    friend Iterator operator+(Iterator at, difference_type n) { return at += n; }
    friend Iterator operator+(difference_type n, Iterator at) { return at += n; }
    friend Iterator operator-(Iterator at, difference_type n) { return at -= n; }
    friend difference_type operator-(const Iterator &a, const Iterator &b) {
      return static_cast<difference_type>(a.position_) - static_cast<difference_type>(b.position_);
    }
    friend bool operator==(const Iterator &a, const Iterator &b) { return a.position_ == b.position_; }
    friend auto operator<=>(const Iterator &a, const Iterator &b) { return a.position_ <=> b.position_; }
    size_t position() const { return position_; }

   private:
    Store *store_ = nullptr;
    size_t position_ = 0;
  };

 public:
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  KeyStore() = default;
  KeyStore(std::initializer_list<value_type> keys);
  KeyStore(const KeyStore &other) { *this = other; }
  KeyStore(KeyStore &&other) noexcept = default;
  // Copies into the room this store has: names and bytes keep their storage.
  KeyStore &operator=(const KeyStore &other);
  KeyStore &operator=(KeyStore &&other) noexcept = default;

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, order_.size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, order_.size()}; }
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }

  iterator find(std::string_view name);
  const_iterator find(std::string_view name) const;
  size_t count(std::string_view name) const { return find(name) != end(); }
  // The key's bytes; std::out_of_range for a key the store does not hold.
  const Bytes &at(std::string_view name) const;
  // The key's bytes, the key made empty first when the store did not hold it.
  Bytes &operator[](std::string_view name);

  // Makes the key with those bytes where it belongs (`hint` is where the caller expects it;
  // any place is taken), or returns the key that holds the name already. Making a key
  // moves the keys after it: iterators past it no longer name the same key.
  iterator emplace_hint(const_iterator hint, std::string_view name, const Bytes &bytes);
  // Removes keys, keeping their room; returns the key after the last one removed.
  iterator erase(const_iterator at) { return erase(at, at + 1); }
  iterator erase(const_iterator first, const_iterator last);
  size_t erase(std::string_view name);

  friend bool operator==(const KeyStore &a, const KeyStore &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // Where in the order a key with that name is, or would go when the store does not hold it.
  struct Place {
    size_t position;
    bool held;
  };
  Place Search(std::string_view name) const;
  // A new empty key with that name at `position` in the order, in a removed key's room
  // when there is one.
  iterator Insert(size_t position, std::string_view name);
  const std::string &NameAt(size_t position) const { return keys_[order_[position]].first; }

  std::vector<value_type> keys_;  // every key's room, held or removed: it never moves
  std::vector<uint32_t> order_;   // the held keys' places in keys_, by name
  std::vector<uint32_t> spare_;   // the removed keys' places
};

}  // namespace sim

#endif  // SIM_STATE_KEYSTORE_H_
