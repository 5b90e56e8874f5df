// Loaded shared libraries the process must keep mapped, and the entries of
// libraries opened on first use.
#pragma once

#include <initializer_list>

namespace tq {

// The address of the named symbol in the first of the opened libraries
// that defines it; null when none does.
void* findLibrarySymbol(std::initializer_list<void*> libraries, const char* name);

// Sets entry to the named symbol of the libraries, cast to the entry's own
// function type; answers whether one was found.
template <class Entry>
bool findLibraryEntry(std::initializer_list<void*> libraries, const char* name, Entry& entry) {
  entry = reinterpret_cast<Entry>(findLibrarySymbol(libraries, name));
  return entry != nullptr;
}

// Promotes every GL driver library already loaded (Mesa's ".../dri/*_dri.so")
// to "no delete", loading nothing. Terminating an EGL display unloads its
// driver, and with it the globals that hold the driver's own lasting
// allocations, which the leak check at exit would then report; a driver kept
// mapped also spares a later initialisation the load.
void keepGlDriversLoaded();

}  // namespace tq
