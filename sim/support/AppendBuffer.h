// A buffer of plain items that only grows: items are appended without being initialised
// first, and clearing keeps the memory. The trace holds a boot's events and their bytes in
// two of them, so that a boot after the first allocates nothing for its trace.
#ifndef SIM_SUPPORT_APPENDBUFFER_H_
#define SIM_SUPPORT_APPENDBUFFER_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace sim {

template <typename T>
class AppendBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved by copying their bytes");

 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T *data() const { return items_.get(); }
  const T &operator[](size_t i) const { return items_[i]; }
  void clear() { size_ = 0; }

  // Room for `count` more items at the end, as the memory holds them: the caller sets them.
  T *Extend(size_t count) {
    if (count > capacity_ - size_) Grow(size_ + count);
    T *first = items_.get() + size_;
    size_ += count;
    return first;
  }

  // Drops the items from `size` on: a writer that took room for as much as it might write
  // gives back what it did not use.
  void Shrink(size_t size) { size_ = std::min(size, size_); }

 private:
  static constexpr size_t kFirstCapacity = 64;

  void Grow(size_t needed) {
    const size_t capacity = std::max({needed, capacity_ * 2, kFirstCapacity});
    std::unique_ptr<T[]> items = std::make_unique_for_overwrite<T[]>(capacity);
    if (size_ != 0) std::memcpy(items.get(), items_.get(), size_ * sizeof(T));
    items_ = std::move(items);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> items_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace sim

#endif  // SIM_SUPPORT_APPENDBUFFER_H_
