// Where the module's own stack ends while it calls peisim, and how deep it goes (--stack).
//
// At every call the module makes into peisim, HostEntry finds where the call's return
// address lies: the floor of the module's part of its stack, below which peisim's frames
// lie. Measuring, the boundary keeps for each handler the bytes from the handler's return
// address down to the deepest such call.
#ifndef SIM_EXECUTION_STACKMETER_H_
#define SIM_EXECUTION_STACKMETER_H_

#include <cstdint>
#include <cstring>

namespace sim {

// Where the return address of the module's call into peisim lies. HostEntry is built in
// the function the module called (FromModule is always inlined), whose prologue realigns
// the stack (SIM_CALLBACK): it rounds the stack pointer down to 16 bytes and pushes a copy
// of the return address, then its frame pointer. So the copy lies just above that frame
// pointer and the original 4 to 16 bytes above the copy, right below the call's arguments
// and the caller's frame, none of which holds that address: the highest word of the four
// that holds it is the original.
//
// own_frame: HostEntry's frame address, whose saved frame pointer is the callback's.
// The callback's frame lies on the module's stack, which the module may have left at any
// address, an odd one too: its words are read byte by byte.
inline uintptr_t CallersReturnSlot(void *own_frame) {
  const auto *callback_frame = *static_cast<const unsigned char *const *>(own_frame);
  const auto word_at = [callback_frame](int word) {
    uintptr_t value;
    std::memcpy(&value, callback_frame + word * sizeof value, sizeof value);
    return value;
  };
  const uintptr_t return_address = word_at(1);
  for (int word = 5; word >= 2; --word) {
    if (word_at(word) == return_address) return reinterpret_cast<uintptr_t>(callback_frame + word * sizeof(uintptr_t));
  }
  // clang realigns below the frame pointer it pushed instead: the return address above
  // that frame pointer is the original.
  return reinterpret_cast<uintptr_t>(callback_frame + sizeof(uintptr_t));
}

}  // namespace sim

#endif  // SIM_EXECUTION_STACKMETER_H_
