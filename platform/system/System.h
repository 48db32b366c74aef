// The system services the library reads: a millisecond tick count and the
// calling thread's id.
#pragma once

#include <cstdint>

#include "platform/com/ComError.h"

// Milliseconds since an arbitrary start, wrapping at 2^32 (about 49.7 days).
DWORD GetTickCount() noexcept;
// A number that identifies the calling thread while it lives.
DWORD GetCurrentThreadId() noexcept;
