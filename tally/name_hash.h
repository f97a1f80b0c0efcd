// Stand-in until the keyed hash lands.
#ifndef MTALLY_TALLY_NAME_HASH_H_
#define MTALLY_TALLY_NAME_HASH_H_
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
inline std::uint64_t name_hash(const char* name, std::size_t len) {
  return std::hash<std::string_view>{}(std::string_view(name, len));
}
#endif
