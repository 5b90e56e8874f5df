// Loaded shared libraries the process must keep mapped.
#pragma once

namespace tq {

// Promotes every GL driver library already loaded (Mesa's ".../dri/*_dri.so")
// to "no delete", loading nothing. Terminating an EGL display unloads its
// driver, and with it the globals that hold the driver's own lasting
// allocations, which the leak check at exit would then report; a driver kept
// mapped also spares a later initialisation the load.
void keepGlDriversLoaded();

}  // namespace tq
