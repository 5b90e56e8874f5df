// Multi-byte text of byte arrays and data streams over the platform's
// code-page services (platform/text/code_pages.h): the bodies of
// codePageHooks() (data_io.h) for a host whose toplevels have code pages.
#pragma once

namespace tq {

class Toplevel;

// Installs the conversions once per process. `hasCodePages` tells which
// toplevels are the host's (the virtual machine's own toplevel has none: it
// reads nothing and writes nothing). Names are looked up among the
// charset aliases of the platform's table (an unknown name is code page
// 0); 1200 and 1201 are UTF-16 little- and big-endian.
void installPlatformCodePages(bool (*hasCodePages)(Toplevel* toplevel));

}  // namespace tq
