// Settings read from the current user's registry, below the host's own key:
// <host key>\Settings\<section>, value <key name>.
#ifndef KX_TEXT_SETTINGS_H
#define KX_TEXT_SETTINGS_H

#include <cstdint>

namespace kx::text {

// The stored number over the default: a value of four bytes replaces it whole, a
// shorter one only that many low-order bytes; a missing or longer value leaves it.
int32_t ReadIntSetting(const char* section, const char* name, int32_t fallback);

// The stored text into buffer (at most size bytes) and the count of bytes delivered
// less one; or the default copied in with strncpy's rules and 0.
uint32_t ReadStringSetting(const char* section, const char* name, const char* fallback, char* buffer,
                           uint32_t size);

}  // namespace kx::text

#endif
