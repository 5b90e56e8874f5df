// MovieDebugInfo: what the debugger knows of one movie: its scripts (names
// and sources under session-unique ids), which bytecode offsets belong to
// which line, the register names in effect from an offset, breakpoints,
// the step depth, and the identities that tie a debug file to its movie.
//
// The debug file ("VPD", fetched next to a script-2 movie as ".qpd"):
// "VPD", a version byte of 6 or more, then records, each a uint32 tag:
//   0 module, bit mask, name, source   a script file
//   1 module, line, offset             an offset of a source line
//   2 location                          a stored breakpoint
//   3 16 bytes                          the debug file's identity
//   5 offset, count, count x (register, name)
//   4 or any other tag                  the end
// A field that runs past the end reads as 0 (a text as empty) and ends the
// parse after its record.
//
// A location is script id | line << 16.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/containers/sorted_int_map.h"

namespace tq {

struct DebugScriptRecord {
  uint32_t id = 0;          // session script id
  uint32_t fileModule = 0;  // the debug file's module id
  uint32_t mask = 0;        // kept and sent as it came
  std::string name, source;
};

struct DebugRegisterNames {
  int64_t offset = 0;
  std::vector<uint8_t> registers;
  std::vector<std::string> names;
  // The index of the first register of that name, or -1.
  int find(const std::string& name) const;
};

inline uint32_t debugLocation(uint32_t script, uint32_t line) {
  return (script & 0xFFFFu) | (line & 0xFFFFu) << 16;
}

class MovieDebugInfo {
 public:
  // `nextModuleId` is the session's counter of script ids (from 1), shared
  // by every movie of the player.
  explicit MovieDebugInfo(uint32_t* nextModuleId) : nextModuleId_(nextModuleId) {}

  static bool headerAccepted(const uint8_t* bytes, size_t size);
  // Keeps a copy of the file and enters its records; false (nothing
  // changed) when the header is not accepted. No bytes keeps the tables
  // and drops the copy.
  bool load(const uint8_t* bytes, size_t size);

  uint32_t mapModuleId(uint32_t fileModule);
  void addScript(DebugScriptRecord record);
  // Offsets above 2^31 - 1 lie past any movie and are not entered.
  void addLineOffset(uint32_t script, uint32_t line, uint32_t offset);
  void addRegisters(DebugRegisterNames names);
  const DebugRegisterNames* registersAt(int64_t offset) const;
  const DebugScriptRecord* scriptById(uint32_t id) const;
  // The greatest mapped offset not above `offset` (upward: the smallest
  // not below), or -1.
  int64_t neighbourOffset(int64_t offset, bool upward) const;
  // The line's location of a mapped offset.
  bool locationAt(int64_t offset, uint32_t* location) const;

  // True when the location has offsets (they all become breakpoints).
  bool setBreakpoint(uint32_t location);
  void clearBreakpoint(uint32_t location);
  void clearAllBreakpoints();
  std::vector<uint32_t> breakpointList() const;
  bool isBreakpointOffset(int64_t offset) const { return breakpointOffsets_.count(offset) != 0; }

  // 0 into, 1 out, 2 over, 3 continue, 4 step continue; answers whether a
  // stop is requested afterwards.
  bool setStepMode(int mode);
  int32_t stepDepth() const { return stepDepth_; }
  void setStepDepth(int32_t depth) { stepDepth_ = depth; }
  void saveStepDepth() { savedStepDepth_ = stepDepth_; }

  void setMovieIdentity(const uint8_t* id16);
  void setDebugFileIdentity(const uint8_t* id16);
  // False only when both identities are set and differ.
  bool identitiesMatch() const;

  const std::vector<uint8_t>& data() const { return data_; }
  bool hasData() const { return !data_.empty(); }
  // Scripts in id order.
  std::vector<const DebugScriptRecord*> scripts() const;
  size_t locationCount() const { return locations_.size(); }
  size_t breakpointOffsetCount() const { return breakpointOffsets_.size(); }
  // (file module, session id) pairs in module order.
  std::vector<std::pair<uint32_t, uint32_t>> moduleIds() const;
  bool announced = false;

 private:
  uint32_t* nextModuleId_;
  std::vector<uint8_t> data_;
  std::map<uint32_t, DebugScriptRecord> scripts_;
  std::map<uint32_t, std::set<int64_t>> locations_;  // location -> its offsets
  // Offset -> location, and offset -> position in registerList_: sorted
  // arrays (line records arrive nearly in offset order, so entering one
  // mostly appends; the lookups are floor and ceiling searches).
  SortedIntMap offsets_;
  std::set<int64_t> breakpointOffsets_;
  std::set<uint32_t> breakpoints_;
  SortedIntMap registers_;
  std::vector<DebugRegisterNames> registerList_;
  std::map<uint32_t, uint32_t> moduleIds_;
  int32_t stepDepth_ = 0;
  int32_t savedStepDepth_ = 0;
  std::array<uint8_t, 16> movieIdentity_{};
  std::array<uint8_t, 16> fileIdentity_{};
};

// The debug file's URL for a movie's: ".qpv" at the end of the path becomes
// ".qpd", any other path gets ".qpd" appended, the query stays. Empty for
// URLs that get none (the settings page, "res://RESOURCE_ID_...").
std::string debugFileUrl(const std::string& movieUrl, const std::string& settingsPageUrl = {});

}  // namespace tq
