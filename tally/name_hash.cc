#include "tally/name_hash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Fills the N bytes at BUF from FILL, a read-like call; false when it fails.
template <typename Fill>
bool fill_all(unsigned char* buf, std::size_t n, Fill fill) {
  while (n > 0) {
    const ssize_t got = fill(buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool from_getrandom(unsigned char* buf, std::size_t n) {
  return fill_all(buf, n, [](unsigned char* p, std::size_t k) { return getrandom(p, k, 0); });
}

bool from_urandom(unsigned char* buf, std::size_t n) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fill_all(buf, n, [fd](unsigned char* p, std::size_t k) { return read(fd, p, k); });
  close(fd);
  return ok;
}

SipKey make_key() {
  unsigned char bytes[16];
  if (from_getrandom(bytes, sizeof bytes) || from_urandom(bytes, sizeof bytes)) {
    SipKey key;
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
    return key;
  }
  // Neither source works (a sandbox without /dev): what differs from run to
  // run, the clock, the process and the address-space layout, put through
  // the hash itself.  Weaker, but still unknown to the log's writer.
  const std::uint64_t mix[3] = {
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(getpid()), reinterpret_cast<std::uintptr_t>(&mix)};
  const SipKey seed{reinterpret_cast<std::uintptr_t>(&make_key), mix[0]};
  const char* data = reinterpret_cast<const char*>(mix);
  return SipKey{siphash24(seed, data, sizeof mix), siphash24(seed, data, sizeof mix - 8)};
}

}  // namespace

const SipKey& process_key() {
  static const SipKey key = make_key();  // initialised once, thread-safe
  return key;
}
