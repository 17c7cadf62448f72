// SHA-256 (FIPS 180-4), to name the exact firmware image a trace was made with.
#ifndef TOOLS_PEISIM_SUPPORT_SHA256_H_
#define TOOLS_PEISIM_SUPPORT_SHA256_H_

#include <string>
#include <string_view>

namespace peisim {

// The digest of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SUPPORT_SHA256_H_
