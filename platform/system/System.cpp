/*
 * Backs both system services with POSIX calls: the monotonic clock for ticks, and the kernel's
 * thread id for threads.
 */
#include "platform/system/System.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

DWORD GetTickCount() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // wraps at 2^32
}

DWORD GetCurrentThreadId() noexcept {
  // Read once per thread, then cached.
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}
