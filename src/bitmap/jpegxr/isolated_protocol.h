// The wire between the codec and its decoder process (child/main.cpp): one
// Unix stream socket, fixed-size little records, two memfds passed with each
// request (the bytes to decode; two macroblock-row slots of output).
//
//   parent -> child  Request (+ SCM_RIGHTS: input fd, output fd)
//   child  -> parent Report{kRow, r}  row r is in slot (r - firstRow) & 1
//   parent -> child  one ack byte per row delivered (frees its slot)
//   child  -> parent Report{kDone, code}
//
// Nothing the child says is trusted: the parent checks every row number
// against the one it expects and every code against the codec's codes.
#pragma once

// Sanitizer builds (GCC's macros, clang's features): their runtimes want
// address space beyond the child's limit, a few more calls and stderr for
// reports.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_JXR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TQ_JXR_SANITIZED 1
#endif
#endif

#include <cstdint>

namespace tq::jxr::wire {

constexpr uint32_t kMagic = 0x52584A54;  // request records start with it
constexpr int kChildSocketFd = 3;        // the only descriptor the child keeps

struct Request {
  uint32_t magic = kMagic;
  uint32_t flags = 0;  // the test hooks below
  uint64_t inputBytes = 0;  // size of the input memfd
  uint64_t imageLength = 0;  // image codestream at offset 0
  uint64_t alphaLength = 0;  // planar alpha right after it, or 0
  int32_t pixelFormat = 0;
  uint32_t width = 0, height = 0;
  uint32_t marginTop = 0, marginLeft = 0;
  uint32_t paddedWidth = 0, paddedHeight = 0;
  uint32_t firstRow = 0, endRow = 0;
  uint32_t planar = 0;
  uint32_t channels = 0;  // int32 values per pixel in the output slots
  uint64_t slotBytes = 0;  // one macroblock row: paddedWidth * 16 * channels * 4
};

constexpr uint32_t kHangForTesting = 1;  // the child spins instead of decoding
constexpr uint32_t kMisreportForTesting = 2;  // the child reports a wrong row

enum : int32_t { kRow = 1, kDone = 2 };

struct Report {
  int32_t kind = 0;
  int32_t value = 0;
};

}  // namespace tq::jxr::wire
