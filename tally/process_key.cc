#include "tally/process_key.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "tally/platform.h"

SipKey draw_key() {
  unsigned char bytes[16];
  if (platform::random_bytes(bytes, sizeof bytes)) {
    SipKey key;
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
    return key;
  }
  // The system has no source that works (a sandbox without /dev): what
  // differs from run to run, the clock, the thread and the address-space
  // layout, put through the hash itself.  Weaker, but still unknown to the log's writer.
  const std::uint64_t mix[3] = {
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())),
      reinterpret_cast<std::uintptr_t>(&mix)};
  const SipKey seed{reinterpret_cast<std::uintptr_t>(&draw_key), mix[0]};
  const char* data = reinterpret_cast<const char*>(mix);
  return SipKey{siphash24(seed, data, sizeof mix), siphash24(seed, data, sizeof mix - 8)};
}

const SipKey& process_key() {
  static const SipKey key = draw_key();  // initialised once, thread-safe
  return key;
}
