// The machine's UEFI variables in the order they were made, as the state file and the
// reports list them.
//
// Like a std::vector<Variable>, but a variable removed, or one left over when a shorter
// list is copied in, keeps its room (its name's and its data's) for the next variable made:
// a boot that makes again the variables the machine it started from did not hold
// allocates nothing once they have been made once.
#ifndef SIM_STATE_VARIABLELIST_H_
#define SIM_STATE_VARIABLELIST_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pi/PiGuid.h"
#include "sim/support/Bytes.h"

namespace sim {

constexpr uint32_t kDefaultVariableAttributes = 7;  // non-volatile, boot service, runtime

struct Variable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = kDefaultVariableAttributes;
  Bytes data;
};

class VariableList {
 public:
  using value_type = Variable;
  using iterator = Variable *;
  using const_iterator = const Variable *;

  VariableList() = default;
  VariableList(std::initializer_list<Variable> variables) {
    for (const Variable &variable : variables) push_back(variable);
  }
  VariableList(const VariableList &other) { *this = other; }
  VariableList(VariableList &&other) noexcept
      : room_(std::move(other.room_)), size_(std::exchange(other.size_, 0)) {}
  // Copies into the room this list has: every variable's name and data keep their storage.
  VariableList &operator=(const VariableList &other) {
    if (this == &other) return *this;
    if (room_.size() < other.size_) room_.resize(other.size_);
    std::copy(other.begin(), other.end(), room_.begin());
    size_ = other.size_;
    return *this;
  }
  VariableList &operator=(VariableList &&other) noexcept {
    room_ = std::move(other.room_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  iterator begin() { return room_.data(); }
  iterator end() { return room_.data() + size_; }
  const_iterator begin() const { return room_.data(); }
  const_iterator end() const { return room_.data() + size_; }
  Variable *data() { return room_.data(); }
  const Variable *data() const { return room_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Variable &operator[](size_t i) { return room_[i]; }
  const Variable &operator[](size_t i) const { return room_[i]; }
  Variable &back() { return room_[size_ - 1]; }
  const Variable &back() const { return room_[size_ - 1]; }

  // A new last variable with that name, GUID and attributes and no data, in a removed
  // variable's room when there is one.
  Variable &Append(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes) {
    if (size_ == room_.size()) room_.emplace_back();
    Variable &made = room_[size_++];
    made.name = name;
    made.guid = guid;
    made.attributes = attributes;
    made.data.clear();
    return made;
  }
  void push_back(const Variable &variable) {
    Append(variable.name, variable.guid, variable.attributes).data = variable.data;
  }

  // Removes the variable at `at`, keeping its room; returns the variable that followed it.
  iterator erase(const_iterator at) {
    const size_t position = static_cast<size_t>(at - begin());
    std::rotate(begin() + position, begin() + position + 1, end());  // swaps: the room moves along
    --size_;
    return begin() + position;
  }
  // Removes every variable `remove` is true of, keeping the order of the rest and the room
  // of the removed.
  template <typename Predicate>
  void EraseIf(Predicate remove) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      if (remove(std::as_const(room_[i]))) continue;
      if (kept != i) std::swap(room_[kept], room_[i]);
      ++kept;
    }
    size_ = kept;
  }
  void clear() { size_ = 0; }

 private:
  std::vector<Variable> room_;  // the variables, then the room of removed ones
  size_t size_ = 0;
};

}  // namespace sim

#endif  // SIM_STATE_VARIABLELIST_H_
