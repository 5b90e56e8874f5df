#include "player/script/player_messages.h"

#include <algorithm>
#include <iterator>

namespace tq {
namespace {

// Sorted by number.
constexpr PlayerMessage kPlayerMessages[] = {
    {2000, "No active security context."},
    {2001, "Too few arguments were specified; got %1, %2 expected."},
    {2002, "Operation attempted on invalid socket."},
    {2003, "Invalid socket port number specified."},
    {2005, "Parameter %1 is of the incorrect type. Should be type %2."},
    {2007, "Parameter %1 must be non-null."},
    {2008, "Parameter %1 must be one of the accepted values."},
    {2010, "Local-with-filesystem QPV files are not permitted to use sockets."},
    {2013, "Feature can only be used in Glint Authoring."},
    {2014, "Feature is not available at this time."},
    {2015, "Invalid BitmapData."},
    {2018, "System.exit is only available in the standalone Glint Player."},
    {2022, "Class %1 must inherit from DisplayObject to link to a symbol."},
    {2023, "Class %1 must inherit from Sprite to link to the root."},
    {2024, "An object cannot be added as a child of itself."},
    {2025, "The supplied DisplayObject must be a child of the caller."},
    {2026, "An error occurred navigating to the URL %1."},
    {2027, "Parameter %1 must be a non-negative number; got %2."},
    {2028, "Local-with-filesystem QPV file %1 cannot access Internet URL %2."},
    {2029, "This URLStream object does not have a stream opened."},
    {2031, "Socket Error."},
    {2032, "Stream Error."},
    {2034, "An invalid digest was supplied."},
    {2035, "URL Not Found."},
    {2036, "Load Never Completed."},
    {2037, "Functions called in incorrect sequence, or earlier call was unsuccessful."},
    {2038, "File I/O Error."},
    {2042, "The digest property is not supported by this load operation."},
    {2044, "Unhandled %1:."},
    {2047, "Security sandbox violation: %1: %2 cannot access %3."},
    {2048, "Security sandbox violation: %1 cannot load data from %2."},
    {2051,
     "Security sandbox violation: %1 cannot evaluate scripting URLs within %2 (allowScriptAccess is %3). Attempted URL was %4."},
    {2052, "Only String arguments are permitted for allowDomain and allowInsecureDomain."},
    {2054, "The value of Security.exactSettings cannot be changed after it has been used."},
    {2066, "The Timer delay specified is out of range."},
    {2068, "Invalid sound."},
    {2069, "The Loader class does not implement this method."},
    {2070, "Security sandbox violation: caller %1 cannot access Stage owned by %2."},
    {2071, "The Stage class does not implement this property or method."},
    {2078, "The name property of a Timeline-placed object cannot be modified."},
    {2082, "Connect failed because the object is already connected."},
    {2094, "Event dispatch recursion overflow."},
    {2095, "%1 was unable to invoke callback %2."},
    {2098, "The loading object is not a .qpv file, you cannot request QPV properties from it."},
    {2099, "The loading object is not sufficiently loaded to provide this information."},
    {2100, "The ByteArray parameter in Loader.loadBytes() must have length greater than 0."},
    {2101,
     "The String passed to URLVariables.decode() must be a URL-encoded query string containing "
     "name/value pairs."},
    {2109, "Frame label %1 not found in scene %2."},
    {2112, "Provided parameter LoaderContext.ApplicationDomain is from a disallowed domain."},
    {2114, "Parameter %1 must be null."},
    {2115, "Parameter %1 must be false."},
    {2118, "The LoaderInfo class does not implement this method."},
    {2119, "Security sandbox violation: caller %1 cannot access LoaderInfo.applicationDomain owned by %2."},
    {2121,
     "Security sandbox violation: %1: %2 cannot access %3. This may be worked around by calling "
     "Security.allowDomain."},
    {2122,
     "Security sandbox violation: %1: %2 cannot access %3. A policy file is required, but the checkPolicyFile flag was not set when this media was loaded."},
    {2123, "Security sandbox violation: %1: %2 cannot access %3. No policy files granted access."},
    {2124, "Loaded file is an unknown type."},
    {2126, "NetConnection object must be connected."},
    {2129, "Connection to %1 failed."},
    {2130, "Unable to flush SharedObject."},
    {2131, "Definition %1 cannot be found."},
    {2132, "NetConnection.connect cannot be called from a netStatus event handler."},
    {2133, "Callback %1 is not registered."},
    {2134, "Cannot create SharedObject."},
    {2136, "The QPV file %1 contains invalid data."},
    {2137,
     "Security sandbox violation: %1 cannot navigate window %2 within %3 (allowScriptAccess is %4). Attempted URL was %5."},
    {2142,
     "Security sandbox violation: local QPV files cannot use the LoaderContext.securityDomain property. %1 was "
     "attempting to load %2."},
    {2145, "Cumulative length of requestHeaders must be less than 8192 characters."},
    {2146,
     "Security sandbox violation: %1 cannot call %2 because the HTML/container parameter allowNetworking has the value %3."},
    {2147, "Forbidden protocol in URL %1."},
    {2148,
     "QPV file %1 cannot access local resource %2. Only local-with-filesystem and trusted local QPV files may access local resources."},
    {2149,
     "Security sandbox violation: %1 cannot make fscommand calls to %2 (allowScriptAccess is %3)."},
    {2150, "An object cannot be added as a child to one of it's children (or children's children, "
     "etc.)."},
    {2156, "Port %1 may not be accessed using protocol %2. Calling QPV was %3."},
    {2157,
     "Rejecting URL %1 because the 'asfunction:' protocol may only be used for link targets, not for networking APIs."},
    {2169,
     "The method %1 may not be used for browser scripting.  The URL %2 requested by %3 is being ignored.  If you intend to call browser script, use navigateToURL instead."},
    {2170, "Security sandbox violation: %1 cannot send HTTP headers to %2."},
    {2171, "The Shader object contains no byte code to execute."},
    {2172, "The ShaderJob is already running or finished."},
    {2176,
     "Certain actions, such as those that display a pop-up window, may only be invoked upon user interaction, for example by a mouse click or button press."},
    {2182, "Invalid fieldOfView value.  The value must be greater than 0 and less than 180."},
    {2183, "Scale values must not be zero."},
    {2186, "Invalid focalLength %1."},
    {2187,
     "Invalid orientation style %1.  Value must be one of 'Orientation3D.EULER_ANGLES', "
     "'Orientation3D.AXIS_ANGLE', or 'Orientation3D.QUATERNION'."},
    {2188, "Invalid raw matrix. Matrix must be invertible."},
    {2189, "A Matrix3D can not be assigned to more than one DisplayObject."},
    {2190, "The attempted load of %1 failed as it had a Content-Disposition of attachment set."},
    {2193, "Security sandbox violation: %1: %2 cannot access %3."},
    {2196, "Parameter %1 must be an Object with only String values."},
    {3000, "Illegal path name."},
    {3001, "File or directory access denied."},
    {3003, "File or directory does not exist."},
    {3004, "Insufficient file space."},
    {3006, "Not a file."},
    {3007, "Not a directory."},
    {3008, "Read-only or write-protected media."},
    {3010, "Directory is not empty."},
    {3011, "Move or copy destination already exists."},
    {3012, "Cannot delete file or directory."},
    {3013, "File or directory is in use."},
    {3014, "Cannot copy or move a file or directory to overwrite a containing directory."},
    {3200, "Cannot perform operation on closed window."},
    {3205, "Only application-sandbox content can access this feature."},
    {3207, "Application-sandbox content cannot access this feature."},
    {3224, "Socket message too long"},
    {3225, "Cannot send data to a location when connected."},
    {3699, "Requested Operation failed to complete"},
    {3707, "Property can not be set in non full screen mode."},
    {3708, "Feature not available on this platform."},
    {3723, "Invalid Context3D bounds. Context3D instance bounds must be contained within Stage bounds "
     "in constrained mode. Requested Context3D bounds were (%1,%2,%3,%4), stage bounds are "
     "(%5,%6,%7,%8)."},
    {3731, "This feature is not available within this context."},
    {3732, "Worker.terminate is only available for background workers."},
    {3736, "MessageChannel is not a sender."},
    {3737, "MessageChannel is not a receiver."},
    {3738, "MessageChannel is closed."},
    {3747, "Multiple application domains are not supported on this operating system."},
    {3769,
     "Security sandbox violation: Only simple headers can be used with navigateToUrl() or sendToUrl()."},
    {3783, "A Stage object cannot be added as the child of another object."},
};

constexpr bool sorted() {
  for (size_t i = 1; i < std::size(kPlayerMessages); ++i)
    if (kPlayerMessages[i - 1].number >= kPlayerMessages[i].number) return false;
  return true;
}
static_assert(sorted(), "the player's messages must stay sorted: lookups are binary");

}  // namespace

const char* playerMessageText(int32_t number) {
  auto it = std::lower_bound(std::begin(kPlayerMessages), std::end(kPlayerMessages), number,
                             [](const PlayerMessage& m, int32_t n) { return m.number < n; });
  return it != std::end(kPlayerMessages) && it->number == number ? it->text : nullptr;
}

}  // namespace tq
