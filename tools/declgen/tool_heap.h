// Whether the tool's own heap (tool_heap.cpp) is in use: sanitizer builds
// keep the system's operators so their checks see every allocation.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TQ_DECLGEN_SYSTEM_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_DECLGEN_SYSTEM_HEAP 1
#endif
