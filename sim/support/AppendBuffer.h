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
  size_t size() const { return static_cast<size_t>(end_ - items_.get()); }
  bool empty() const { return end_ == items_.get(); }
  const T *data() const { return items_.get(); }
  const T &operator[](size_t i) const { return items_[i]; }
  void clear() { end_ = items_.get(); }

  // Room for `count` more items at the end, as the memory holds them: the caller sets them.
  // The end and the room's limit are kept as pointers, so that appending is a compare and
  // an add (the trace appends at every call the module makes).
  T *Extend(size_t count) {
    if (count > static_cast<size_t>(limit_ - end_)) [[unlikely]] Grow(count);
    T *first = end_;
    end_ += count;
    return first;
  }

  // Drops the items from `size` on: a writer that took room for as much as it might write
  // gives back what it did not use.
  void Shrink(size_t size) { end_ = items_.get() + std::min(size, this->size()); }

 private:
  static constexpr size_t kFirstCapacity = 64;

  __attribute__((noinline)) void Grow(size_t count) {
    const size_t size = this->size();
    const size_t capacity = std::max({size + count, static_cast<size_t>(limit_ - items_.get()) * 2, kFirstCapacity});
    std::unique_ptr<T[]> items = std::make_unique_for_overwrite<T[]>(capacity);
    if (size != 0) std::memcpy(items.get(), items_.get(), size * sizeof(T));
    items_ = std::move(items);
    end_ = items_.get() + size;
    limit_ = items_.get() + capacity;
  }

  std::unique_ptr<T[]> items_;
  T *end_ = nullptr;    // past the last item
  T *limit_ = nullptr;  // past the room
};

}  // namespace sim

#endif  // SIM_SUPPORT_APPENDBUFFER_H_
