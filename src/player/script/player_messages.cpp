/*
 * Maps a player error number to its English message template, using a constant table and a binary
 * search. The table is built at compile time, and a compile-time check of its order guards the
 * search, so nothing has to be set up before the first lookup. PlayerScriptCore's constructor
 * hands the lookup function to the VM through setHostErrorTemplates.
 * PlayerScriptCore::getErrorMessage also calls it directly when a debugger is present, and turns
 * to the VM's own messages when it returns null. The %1 to %8 marks stay in the returned text;
 * PlayerScriptCore::formatErrorMessage fills them in afterwards.
 */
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
    {2009, "This method cannot be used on a text field with a style sheet."},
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
    {2039, "Invalid remote URL protocol. The remote URL protocol must be HTTP or HTTPS."},
    {2041, "Only one file browsing session may be performed at a time."},
    {2042, "The digest property is not supported by this load operation."},
    {2044, "Unhandled %1:."},
    {2047, "Security sandbox violation: %1: %2 cannot access %3."},
    {2048, "Security sandbox violation: %1 cannot load data from %2."},
    {2049, "Security sandbox violation: %1 cannot upload data to %2."},
    {2051,
     "Security sandbox violation: %1 cannot evaluate scripting URLs within %2 (allowScriptAccess is %3). Attempted URL was %4."},
    {2052, "Only String arguments are permitted for allowDomain and allowInsecureDomain."},
    {2054, "The value of Security.exactSettings cannot be changed after it has been used."},
    {2055, "The print job could not be started."},
    {2056, "The print job could not be sent to the printer."},
    {2057, "The page could not be added to the print job."},
    {2059, "Security sandbox violation: %1 cannot overwrite an ExternalInterface callback added by %2."},
    {2060, "Security sandbox violation: ExternalInterface caller %1 cannot access %2."},
    {2066, "The Timer delay specified is out of range."},
    {2067, "The ExternalInterface is not available in this container."},
    {2068, "Invalid sound."},
    {2069, "The Loader class does not implement this method."},
    {2070, "Security sandbox violation: caller %1 cannot access Stage owned by %2."},
    {2071, "The Stage class does not implement this property or method."},
    {2078, "The name property of a Timeline-placed object cannot be modified."},
    {2082, "Connect failed because the object is already connected."},
    {2085, "Parameter %1 must be non-empty string."},
    {2086, "A setting in the tqs.cfg file prohibits this FileReference request."},
    {2087, "The FileReference.download() file name contains prohibited characters."},
    {2094, "Event dispatch recursion overflow."},
    {2095, "%1 was unable to invoke callback %2."},
    {2097, "The FileFilter Array is not in the correct format."},
    {2098, "The loading object is not a .qpv file, you cannot request QPV properties from it."},
    {2099, "The loading object is not sufficiently loaded to provide this information."},
    {2100, "The ByteArray parameter in Loader.loadBytes() must have length greater than 0."},
    {2101,
     "The String passed to URLVariables.decode() must be a URL-encoded query string containing "
     "name/value pairs."},
    {2108, "Scene %1 was not found."},
    {2109, "Frame label %1 not found in scene %2."},
    {2112, "Provided parameter LoaderContext.ApplicationDomain is from a disallowed domain."},
    {2113, "Provided parameter LoaderContext.SecurityDomain is from a disallowed domain."},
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
    {2127, "FileReference POST data cannot be type ByteArray."},
    {2129, "Connection to %1 failed."},
    {2130, "Unable to flush SharedObject."},
    {2131, "Definition %1 cannot be found."},
    {2132, "NetConnection.connect cannot be called from a netStatus event handler."},
    {2133, "Callback %1 is not registered."},
    {2134, "Cannot create SharedObject."},
    {2136, "The QPV file %1 contains invalid data."},
    {2137,
     "Security sandbox violation: %1 cannot navigate window %2 within %3 (allowScriptAccess is %4). Attempted URL was %5."},
    {2138, "Rich text XML could not be parsed."},
    {2139, "SharedObject could not connect."},
    {2142,
     "Security sandbox violation: local QPV files cannot use the LoaderContext.securityDomain property. %1 was "
     "attempting to load %2."},
    {2143, "AccessibilityImplementation.get_accRole() must be overridden from its default."},
    {2144, "AccessibilityImplementation.get_accState() must be overridden from its default."},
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
    {2174, "Only one download, upload, load or save operation can be active at a time on each FileReference."},
    {2176,
     "Certain actions, such as those that display a pop-up window, may only be invoked upon user interaction, for example by a mouse click or button press."},
    {2179, "The Clipboard.generalClipboard object may only be read while processing a glint.events.Event.PASTE event."},
    {2180,
     "It is illegal to move script-2 content to a different part of the displayList when it has been loaded into script-3 content."},
    {2182, "Invalid fieldOfView value.  The value must be greater than 0 and less than 180."},
    {2183, "Scale values must not be zero."},
    {2186, "Invalid focalLength %1."},
    {2187,
     "Invalid orientation style %1.  Value must be one of 'Orientation3D.EULER_ANGLES', "
     "'Orientation3D.AXIS_ANGLE', or 'Orientation3D.QUATERNION'."},
    {2188, "Invalid raw matrix. Matrix must be invertible."},
    {2189, "A Matrix3D can not be assigned to more than one DisplayObject."},
    {2190, "The attempted load of %1 failed as it had a Content-Disposition of attachment set."},
    {2191,
     "The Clipboard.generalClipboard object may only be written to as the result of user interaction, for example by a "
     "mouse click or button press."},
    {2193, "Security sandbox violation: %1: %2 cannot access %3."},
    {2194, "Parameter %1 cannot be a Loader."},
    {2195, "Error thrown as Loader called %1."},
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
    {3206, "Caller %1 cannot set LoaderInfo property %2."},
    {3207, "Application-sandbox content cannot access this feature."},
    {3219, "The NativeProcess could not be started. '%1'"},
    {3224, "Socket message too long"},
    {3225, "Cannot send data to a location when connected."},
    {3500, "The extension context does not have a method with the name %1."},
    {3501, "The extension context has already been disposed."},
    {3502, "The extension returned an invalid value."},
    {3503, "The extension was left in an invalid state."},
    {3600, "No valid program set."},
    {3601, "No valid index buffer set."},
    {3612, "Programs must be in little endian format."},
    {3615, "KGAL validation failed: Program size below minimum length for %1 program."},
    {3616, "KGAL validation failed: Not an KGAL program. Wrong magic byte for %1 program."},
    {3617, "KGAL validation failed: Bad KGAL version for %1 program. Current version is %2."},
    {3618, "KGAL validation failed: Bad KGAL program type identifier for %1 program."},
    {3619, "KGAL validation failed: Shader type must be either fragment or vertex for %1 program."},
    {3620,
     "KGAL validation failed: Invalid opcode, value out of range: %2 at token %3 of "
     "%1 program."},
    {3621,
     "KGAL validation failed: Invalid opcode, %2 is not implemented in this version "
     "at token %3 of %1 program."},
    {3622,
     "KGAL validation failed: Opcode %2 only allowed in fragment programs at token %3 "
     "of %1 program."},
    {3623,
     "KGAL validation failed: Block nesting underflow - EIF without opening IF "
     "condition. At token %3 of %1 program."},
    {3624,
     "KGAL validation failed: Block nesting overflow. Too many nested IF blocks. At "
     "token %3 of %1 program."},
    {3625,
     "KGAL validation failed: Bad KGAL source operands. Both are constants (this must "
     "be precomputed) at token %2 of %1 program."},
    {3626,
     "KGAL validation failed: Opcode %2, both operands are indirect reads at token %3 "
     "of %1 program."},
    {3627,
     "KGAL validation failed: Opcode %2 destination operand must be all zero at token "
     "%3 of %1 program."},
    {3628,
     "KGAL validation failed: The destination operand for the %2 instruction must "
     "mask w (use .xyz or less) at token %3 of %1 program."},
    {3629, "KGAL validation failed: Too many tokens (%2) for %1 program."},
    {3630, "Fragment shader type is not fragment."},
    {3631, "Vertex shader type is not vertex."},
    {3632,
     "KGAL linkage: Varying %1 is read in the fragment shader but not written to by "
     "the vertex shader."},
    {3633,
     "KGAL linkage: Varying %1 is only partially written to. Must write all four "
     "components."},
    {3634, "KGAL linkage: Fragment output needs to write to all components."},
    {3635, "KGAL linkage: Vertex output needs to write to all components."},
    {3636,
     "KGAL validation failed: Unused operand is not set to zero for %2 at token %3 of "
     "%1 program."},
    {3637,
     "KGAL validation failed: Sampler registers only allowed in fragment programs for "
     "%2 at token %3 of %1 program."},
    {3638,
     "KGAL validation failed: Sampler register only allowed as second operand in "
     "texture instructions for %2 at token %3 of %1 program."},
    {3639,
     "KGAL validation failed: Indirect addressing only allowed in vertex programs for "
     "%2 at token %3 of %1 program."},
    {3640,
     "KGAL validation failed: Indirect addressing only allowed into constant "
     "registers for %2 at token %3 of %1 program."},
    {3641,
     "KGAL validation failed: Indirect addressing not allowed for this operand in "
     "this instruction for %2 at token %3 of %1 program."},
    {3642,
     "KGAL validation failed: Indirect source type must be attribute, constant or "
     "temporary for %2 at token %3 of %1 program."},
    {3643,
     "KGAL validation failed: Indirect addressing fields must be zero for direct "
     "addressing for %2 at token %3 of %1 program."},
    {3644,
     "KGAL validation failed: Varying registers can only be read in fragment programs "
     "for %2 at token %3 of %1 program."},
    {3645,
     "KGAL validation failed: Attribute registers can only be read in vertex programs "
     "for %2 at token %3 of %1 program."},
    {3646,
     "KGAL validation failed: Can not read from output register for %2 at token %3 of "
     "%1 program."},
    {3647,
     "KGAL validation failed: Temporary register read without being written to for %2 "
     "at token %3 of %1 program."},
    {3648,
     "KGAL validation failed: Temporary register component read without being written "
     "to for %2 at token %3 of %1 program."},
    {3649,
     "KGAL validation failed: Sampler registers can not be written to for %2 at token "
     "%3 of %1 program."},
    {3650,
     "KGAL validation failed: Varying registers can only be written in vertex "
     "programs for %2 at token %3 of %1 program."},
    {3651,
     "KGAL validation failed: Attribute registers can not be written to for %2 at "
     "token %3 of %1 program."},
    {3652,
     "KGAL validation failed: Constant registers can not be written to for %2 at "
     "token %3 of %1 program."},
    {3653,
     "KGAL validation failed: Destination writemask is zero for %2 at token %3 of %1 "
     "program."},
    {3654, "KGAL validation failed: Reserve bits should be zero for %2 at token %3 of %1 program."},
    {3655, "KGAL validation failed: Unknown register type for %2 at token %3 of %1 program."},
    {3656,
     "KGAL validation failed: Sampler register index out of bounds for %2 at token %3 "
     "of %1 program."},
    {3657,
     "KGAL validation failed: Varying register index out of bounds for %2 at token %3 "
     "of %1 program."},
    {3658,
     "KGAL validation failed: Attribute register index out of bounds for %2 at token "
     "%3 of %1 program."},
    {3659,
     "KGAL validation failed: Constant register index out of bounds for %2 at token "
     "%3 of %1 program."},
    {3660,
     "KGAL validation failed: Output register index out of bounds for %2 at token %3 "
     "of %1 program."},
    {3661,
     "KGAL validation failed: Temporary register index out of bounds for %2 at token "
     "%3 of %1 program."},
    {3662,
     "KGAL validation failed: Cube map samplers must set wrapping to clamp mode for "
     "%2 at token %3 of %1 program."},
    {3663, "Sampler %1 binds an undefined texture."},
    {3664,
     "KGAL validation failed: Unknown sampler dimension %4 for %2 at token %3 of %1 "
     "program."},
    {3665,
     "KGAL validation failed: Unknown filter mode in sampler: %4 for %2 at token %3 "
     "of %1 program."},
    {3666,
     "KGAL validation failed: Unknown mipmap mode in sampler: %4 for %2 at token %3 "
     "of %1 program."},
    {3667,
     "KGAL validation failed: Unknown wrapping mode in sampler: %4 for %2 at token %3 "
     "of %1 program."},
    {3668,
     "KGAL validation failed: Unknown special flag used in sampler: %4 for %2 at "
     "token %3 of %1 program."},
    {3669, "Bad input size."},
    {3670, "Buffer too big."},
    {3671, "Buffer has zero size."},
    {3672, "Buffer creation failed. Internal error."},
    {3673, "Cube side must be [0..5]."},
    {3674, "Miplevel too large."},
    {3675, "Texture format mismatch."},
    {3677, "Texture decoding failed. Internal error."},
    {3678, "Texture needs to be square."},
    {3679, "Texture size does not match."},
    {3681, "Texture size is zero."},
    {3682, "Texture size not a power of two."},
    {3683, "Texture too big (max is %1x%1)."},
    {3684, "Texture creation failed. Internal error."},
    {3685, "Could not create renderer."},
    {3688, "You must add an event listener for the context3DCreate event before requesting a new Context3D."},
    {3689, "You can not swizzle second operand for %2 at token %3 of %1 program."},
    {3690, "Too many draw calls before calling present."},
    {3691, "Resource limit for this resource type exceeded."},
    {3692, "All buffers need to be cleared every frame before drawing."},
    {3693,
     "KGAL validation failed: Sampler register must be used for second operand in "
     "texture instructions for %2 at token %3 of %1 program."},
    {3694, "The object was disposed by an earlier call of dispose() on it."},
    {3695,
     "A texture can only be bound to multiple samplers if the samplers also have the "
     "exact same properties. Mismatch at samplers %1 and %2."},
    {3696,
     "KGAL validation failed: Second use of sampler register needs to specify the "
     "exact same properties. At token %3 of %1 program."},
    {3698, "The back buffer is not configured."},
    {3699, "Requested Operation failed to complete"},
    {3701, "The output color register can not use a write mask. All components must be written."},
    {3702, "Context3D not available."},
    {3703,
     "KGAL validation failed: Source swizzle must be scalar (one of: xxxx, yyyy, "
     "zzzz, wwww) for %2 at token %3 of %1 program."},
    {3705, "Cubemap texture too big (max is 1024x1024)."},
    {3707, "Property can not be set in non full screen mode."},
    {3708, "Feature not available on this platform."},
    {3709, "enableDepthAndStencil must agree with the depthAndStencil setting of the application descriptor."},
    {3710, "Requested 3D layer operation failed to complete."},
    {3711, "The streaming levels is too large."},
    {3715,
     "Too many instructions used in native shader. Detected %3 but can only support "
     "%2 for %1 program."},
    {3716,
     "Too many ALU instructions used in native shader. Detected %3 but can only "
     "support %2 for %1 program."},
    {3717,
     "Too many texture instructions used in native shader. Detected %3 but can only "
     "support %2 for %1 program."},
    {3718,
     "Too many constants used in native shader. Detected %3 but can only support %2 "
     "for %1 program."},
    {3719,
     "Too many temporary registers used in native shader. Detected %3 but can only "
     "support %2 for %1 program."},
    {3720,
     "Too many varying registers used in native shader. Detected %3 but can only "
     "support %2 for %1 program."},
    {3721,
     "Too many indirect texture reads used in native shader. Detected %3 but can only "
     "support %2 for %1 program."},
    {3723, "Invalid Context3D bounds. Context3D instance bounds must be contained within Stage bounds "
     "in constrained mode. Requested Context3D bounds were (%1,%2,%3,%4), stage bounds are "
     "(%5,%6,%7,%8)."},
    {3724, "This call requires a Context3D that is created with the standard profile."},
    {3725,
     "The requested KGAL version (%2) is not valid under the Context3D profile. For "
     "example KGAL version 2 requires standard profile."},
    {3726,
     "KGAL validation failed: Opcode %2 requires KGAL version to be at least 2, at "
     "token %3 of %1 program."},
    {3731, "This feature is not available within this context."},
    {3732, "Worker.terminate is only available for background workers."},
    {3736, "MessageChannel is not a sender."},
    {3737, "MessageChannel is not a receiver."},
    {3738, "MessageChannel is closed."},
    {3739, "KGAL validation failed: Open conditional block at end of %1 program."},
    {3741,
     "KGAL validation failed: TEX instructions in an if block can not use computed "
     "texture coordinates. Either use interpolated texture coordinates or use the TED instruction instead. At token %3 of %1 program."},
    {3742,
     "KGAL validation failed: DDX and DDY opcodes are not allowed inside conditional "
     "blocks. At token %3 of %1 program."},
    {3744,
     "KGAL validation failed: Color output written to multiple times. At token %3 of "
     "%1 program."},
    {3746, "Rendering to compressed textures is not allowed."},
    {3747, "Multiple application domains are not supported on this operating system."},
    {3748, "KGAL validation failed: Empty conditional branch in KGAL of %1 program."},
    {3749,
     "KGAL validation failed: Depth output register index out of bounds for %2 at "
     "token %3 of %1 program."},
    {3750, "KGAL validation failed: Depth output register is only available in fragment programs."},
    {3751, "KGAL validation failed: Output registers can not be written inside conditionals."},
    {3752, "KGAL validation failed: Broken else chain."},
    {3756,
     "KGAL validation failed: Depth output must set only x as a write mask. At token "
     "%3 of %1 program."},
    {3757, "KGAL validation failed: Vertex and fragment program need to have the same version."},
    {3758,
     "KGAL validation failed: Conditional source are exactly the same, condition is "
     "constant. At token %3 of %1 program."},
    {3762, "This texture format is not supported for rectangle textures."},
    {3764, "Reloading a QPV is not supported on this operating system."},
    {3766, "RectangleTexture too big (max is the larger of %1x%1 or the size of the backbuffer)."},
    {3768, "The StageLayer3D API may not be used during background execution on this operating system."},
    {3769,
     "Security sandbox violation: Only simple headers can be used with navigateToUrl() or sendToUrl()."},
    {3774, "All the assigned render targets should match the outputs in the fragment program."},
    {3775, "KGAL validation failed: Non-consecutive slots are not allowed."},
    {3777, "Buffers need to be cleared before first draw."},
    {3779, "This call requires a Context3D that is created with the standard profile or above"},
    {3780, "Requested width of backbuffer is not in allowed range %1 to %2."},
    {3781, "Requested height of backbuffer is not in allowed range %1 to %2."},
    {3783, "A Stage object cannot be added as the child of another object."},
    {3784, "The number of instances per element should be greater than 0."},
    {3786,
     "KGAL validation failed: Instance id register can not be written to for %2 at "
     "token %3 of %1 program."},
    {3787, "This call requires a Context3D that is created with the standard extended profile or above."},
    {3788, "Instance id register can only be read in the vertex shader."},
    {3789,
     "KGAL validation failed: Instance id register is supported in Kgal version 3 and "
     "above."},
    {3790, "Texture upload failed."},
    {3791, "Asynchronous upload is available for miplevel 0 only."},
    {3802, "Offset outside stage coordinate bound."},
    {3803,
     "KGAL validation failed: Opcode %2 only allowed in vertex programs at token %3 "
     "of %1 program."},
    {3804, "KGAL validation failed: Anistropic Filter is not allowed in Vertex Texture Sampler."},
    {3805,
     "KGAL validation failed: Vertex Texture Fetch is supported in Kgal version 4 and "
     "above."},
};

// Checks the order the search relies on: each number must be strictly greater than the one before
// it. Because the test is >=, a repeated number fails just as a misplaced one does, so a number
// can never have two texts with the search silently picking the first. Gaps are fine: 2003
// followed by 2005 passes, and 2004 simply has no text. A new message therefore has to go in at
// its numeric place, not at the end of the table. Being constexpr, the function can run inside the
// static_assert below.
constexpr bool sorted() {
  // Starts at 1 because each step looks back at entry i - 1; starting at 0 would index before the
  // table. Comparing neighbours is enough, since strict order between every adjacent pair gives
  // strict order over the whole table. For example, with i = 1 the pair is 2000 and 2001: 2000 >=
  // 2001 is false, so the loop goes on. If 2005 stood before 2003, the test 2005 >= 2003 would be
  // true and the check would end there with false.
  for (size_t i = 1; i < std::size(kPlayerMessages); ++i)
    if (kPlayerMessages[i - 1].number >= kPlayerMessages[i].number) return false;
  // Reached only when no adjacent pair was out of order or equal. A table of a single entry would
  // also get here, as the loop body would not run.
  return true;
}
// Stops the build when an entry is added out of order or twice, so the mistake can't show up as a
// wrong lookup at run time. std::lower_bound requires a range partitioned by its comparison; on an
// unordered table it could pass over an entry that is there. playerMessageText would then return
// null, and PlayerScriptCore::getErrorMessage would go on to the VM's messages as if the player
// had no text for that number. The check costs nothing at run time.
static_assert(sorted(), "the player's messages must stay sorted: lookups are binary");

}  // namespace

// Takes any int32_t, including zero and negative numbers, and answers null for those without an
// entry, so callers must test the result before using it. The pointer refers to a string literal:
// it stays valid for the whole run and must not be freed. The lookup allocates nothing and reads
// only constant data, so cores on different threads can call it at the same time without a lock.
// Its address is given to setHostErrorTemplates, so a change to the signature has to suit that
// call too. A '%' in a text is special to PlayerScriptCore::formatErrorMessage, which drops the
// character after it unless it is a digit from 1 to 8.
const char* playerMessageText(int32_t number) {
  // Finds the first entry whose number is not less than the one asked for, which need not be an
  // exact match. Asked for 2005, it stops at the entry 2005; asked for 2004, it stops at 2005 as
  // well, since 2003 is less and 2005 is not; asked for 1502, it stops at the first entry, 2000.
  // The comparison takes the table entry first and the plain number second, the order in which
  // std::lower_bound passes them, so no dummy PlayerMessage has to be made for the search.
  auto it = std::lower_bound(std::begin(kPlayerMessages), std::end(kPlayerMessages), number,
                             [](const PlayerMessage& m, int32_t n) { return m.number < n; });
  // The end test must come first: a number above the last entry, such as 4000 when the table ends
  // at 3805, leaves the iterator one past the table, where reading it->number would be out of
  // bounds. The equality test then turns away a near miss: 2004 landed on 2005, the numbers
  // differ, and the result is null instead of the text of another error. In the same way 1502,
  // which the core raises for a script timeout, gives null here, so its text is left to the VM's
  // messages.
  return it != std::end(kPlayerMessages) && it->number == number ? it->text : nullptr;
}

}  // namespace tq
