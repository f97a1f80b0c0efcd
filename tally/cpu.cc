#include "tally/cpu.h"

#include <atomic>

namespace {

#if MTALLY_X86
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

VectorLevel best_supported() {
#if MTALLY_X86
  return has_avx2() ? VectorLevel::kAvx2 : VectorLevel::kSse2;
#else
  return VectorLevel::kBytewise;
#endif
}

// -1 until the first call of vector_level() asks the processor.  Constant
// initialisation, so that no order of static initialisers can see it unset.
constinit std::atomic<int> level_in_use{-1};

}  // namespace

VectorLevel vector_level() {
  int level = level_in_use.load(std::memory_order_relaxed);
  if (level < 0) {
    // Threads that get here at once all store the same value.
    level = static_cast<int>(best_supported());
    level_in_use.store(level, std::memory_order_relaxed);
  }
  return static_cast<VectorLevel>(level);
}

bool vector_level_supported(VectorLevel level) {
  return static_cast<int>(level) <= static_cast<int>(best_supported());
}

void set_vector_level(VectorLevel level) {
  level_in_use.store(static_cast<int>(level), std::memory_order_relaxed);
}

const char* vector_level_name(VectorLevel level) {
  switch (level) {
    case VectorLevel::kBytewise:
      return "bytewise";
    case VectorLevel::kSse2:
      return "sse2";
    case VectorLevel::kAvx2:
      return "avx2";
  }
  return "unknown";
}
