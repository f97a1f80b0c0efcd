/*
 * Starts and joins threads through the platform layer, giving each started thread 128 KiB of
 * stack.
 */
#include "tally/threads.h"

#include <cstddef>

namespace {

constexpr std::size_t kStack = 128 * 1024;

}  // namespace

bool start_thread(Thread& thread, void* (*run)(void*), void* arg) {
  return platform::begin_thread(thread, run, arg, kStack);
}

void join_thread(Thread thread) { platform::end_thread(thread); }
