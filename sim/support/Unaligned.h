// Reads and writes of memory the module hands over (descriptors, GUIDs, output
// arguments), which need not be aligned: an image may place them anywhere, and x86
// code may use them so. Copies by bytes assume nothing about alignment. The pointer is
// checked first (Boot::ReadFromModule and WriteToModule).
#ifndef SIM_SUPPORT_UNALIGNED_H_
#define SIM_SUPPORT_UNALIGNED_H_

#include <cstddef>
#include <cstring>

namespace sim {

template <typename T>
T Load(const T *at) {
  T value;
  std::memcpy(&value, static_cast<const void *>(at), sizeof value);
  return value;
}

// One member of a structure that need not be aligned, read alone (a whole copy of the
// structure would read the rest as well): LoadMember(descriptor, &EFI_PEI_PPI_DESCRIPTOR::Guid).
template <typename T, typename M>
M LoadMember(const T *at, M T::*member) {
  // The member's offset, taken from an object of peisim's own: `*at` is never named as a T.
  static constexpr T kLayout{};
  const size_t offset = reinterpret_cast<const char *>(&(kLayout.*member)) - reinterpret_cast<const char *>(&kLayout);
  M value;
  std::memcpy(&value, static_cast<const char *>(static_cast<const void *>(at)) + offset, sizeof value);
  return value;
}

template <typename T>
void Store(T *at, const T &value) {
  std::memcpy(static_cast<void *>(at), &value, sizeof value);
}

}  // namespace sim

#endif  // SIM_SUPPORT_UNALIGNED_H_
