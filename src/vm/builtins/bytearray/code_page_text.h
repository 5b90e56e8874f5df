// Multi-byte text of byte arrays and data streams over the platform's
// code-page services (platform/text/code_pages.h): the bodies of
// codePageHooks() (data_io.h) for a host whose toplevels have code pages.
#pragma once

#include <cstdint>

namespace tq {

class Toplevel;

// What the host gives: which toplevels are its own (the virtual machine's
// own toplevel has none: it reads nothing and writes nothing), and the code
// page of a charset name among the aliases of the charset table the host
// keeps (-1 for an unknown name, which reads nothing and writes nothing).
// The table is the host's: the player's is the one its process-wide
// globals share, so this layer builds none.
struct PlatformCodePageHost {
  bool (*hasCodePages)(Toplevel* toplevel) = nullptr;
  int32_t (*codePageOfCharset)(Toplevel* toplevel, const char* name) = nullptr;
};

// Installs the conversions once per process (a later call replaces the
// host's functions); 1200 and 1201 are UTF-16 little- and big-endian.
void installPlatformCodePages(const PlatformCodePageHost& host);

}  // namespace tq
