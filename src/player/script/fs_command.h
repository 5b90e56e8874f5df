// Commands script sends to the hosting application (FSCommand's native):
// checked, then queued as an "FSCommand:" request, which the player drops
// when it processes its requests (script commands have no effect on this
// platform; the headless platform records them).
#pragma once

namespace tq {

class String;
class Toplevel;

// The five names any content may send (exact case).
bool isExemptFsCommand(const char* command);
// TypeError 2007 for a null command; SecurityError 2149 when the command is
// not exempt and the caller may not script the hosting page; else queued.
// Seam: there is no hosting page on this platform, so only trusted code
// (local-trusted, application, runtime) counts as allowed to script it; its
// URL reads "<unknown>" and the script-access setting "".
void sendFsCommand(Toplevel* toplevel, String* command, String* arguments);

}  // namespace tq
