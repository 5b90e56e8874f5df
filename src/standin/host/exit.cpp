/*
 * Turns an exit request into an exception that carries the code.
 */
#include "standin/host/exit.h"

namespace tq::standin::host {

void hostExit(int code) { throw HostExit(code); }

}  // namespace tq::standin::host
