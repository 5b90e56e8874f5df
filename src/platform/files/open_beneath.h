// Opening files that must stay inside a folder (the application folder, the
// application storage folder), by real path.
//
// A name that looks inside can still leave through a symbolic link, a
// linked folder, ".." after a link, or an item renamed between a check and
// the open. So the open itself is made relative to a descriptor of the
// folder with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): the kernel
// refuses any resolution step that would leave it, at the moment of the
// open. Where the kernel lacks openat2 the open walks the components from
// the folder's descriptor with O_NOFOLLOW, resolving each link itself and
// refusing one that climbs out. Links that stay inside still resolve; an
// absolute link target is refused even when it points back inside (the
// kernel's rule; the walk keeps to it so both behave alike).
//
// Hostile names are refused before the system sees them: an embedded NUL,
// a path of more than 4,095 bytes or a component of more than 255 bytes is
// 3000 (never shortened). Pipes, sockets and devices are opened without
// blocking and refused with 3006 (the descriptor handed out keeps
// O_NONBLOCK, which Linux ignores for regular files and folders).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tq {

inline constexpr size_t kMaxPathBytes = 4095;
inline constexpr size_t kMaxComponentBytes = 255;

// 0 when the path can be handed to the system, else 3000 (a NUL, too long a
// path or component).
int32_t checkPathName(const std::string& path);

// Opens `relative` ('/'-separated; leading slashes are ignored) beneath the
// folder open as `folderFd` with the open(2) flags and creation mode. On
// success *fd is a close-on-exec descriptor of a regular file or folder
// (folders only without write access) and the result is 0; otherwise *fd is
// -1 and the result a file error: 3000 bad name, 3001 leaving the folder
// (also a loop of links) or denied, 3003 missing, 3006 not a regular file,
// 3007 a component that is no folder, others by errno.
int32_t openBeneath(int folderFd, const std::string& relative, int flags, mode_t mode, int* fd);
// The same, from the folder's path (opened first; 3003 when it is missing).
int32_t openBeneath(const std::string& folder, const std::string& relative, int flags, mode_t mode, int* fd);

// The same checks for a path that is not confined to a folder: the name
// checks, no blocking on pipes and devices (3006), links followed.
int32_t openChecked(const std::string& path, int flags, mode_t mode, int* fd);

// Tests only: use the component walk even where openat2 exists.
void forceOpenBeneathWalkForTesting(bool on);

// The path with every link resolved, including for a path whose last
// components do not exist yet (the deepest existing ancestor is resolved,
// the rest appended with "." and ".." applied). False for a relative path,
// a bad name or a loop of links.
bool resolveRealPath(const std::string& path, std::string& out);

// Whether `path`, fully resolved, is `folder` (fully resolved) or lies
// below it. False when either cannot be resolved.
bool realPathIsWithin(const std::string& folder, const std::string& path);

}  // namespace tq
