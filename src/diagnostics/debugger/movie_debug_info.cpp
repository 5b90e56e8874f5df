/*
 * Parses a movie's debug file into scripts, line offsets, register names and breakpoints, then
 * answers lookups between code offsets and source locations. Module numbers from the file are
 * translated to ids from a counter before anything is stored under them. Offsets map to locations
 * and locations to sets of offsets, and both directions are filled together. A breakpoint is
 * accepted only for a location already entered, so line records must come before the breakpoints
 * that use them.
 */
#include "diagnostics/debugger/movie_debug_info.h"

#include <cstdint>
#include <cstring>

#include "diagnostics/debugger/debug_wire.h"

namespace tq {

// Returns a position in `names`, not a register number; the number sits at the same position in
// `registers`. With duplicate names the first wins, and -1 means none.
int DebugRegisterNames::find(const std::string& name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return int(i);
  return -1;
}

bool MovieDebugInfo::headerAccepted(const uint8_t* bytes, size_t size) {
  return size >= 4 && std::memcmp(bytes, "VPD", 3) == 0 && bytes[3] >= 6;
}

// Null or empty input is accepted as having no debug data, while a refused header returns false
// before `data_` is touched. A truncated file still returns true and keeps the records read so
// far.
bool MovieDebugInfo::load(const uint8_t* bytes, size_t size) {
  if (bytes && size > 0 && !headerAccepted(bytes, size)) return false;
  data_.clear();
  if (!bytes || size == 0) return true;
  data_.assign(bytes, bytes + size);
  DebugMessageReader r(bytes + 4, size - 4);
  while (r.remaining() > 0) {
    const uint32_t tag = r.u32();
    // One to three leftover bytes read as tag 0, which would pass for a script record without this
    // check.
    if (r.isShort()) break;
    switch (tag) {
      case 0: {
        DebugScriptRecord s;
        s.fileModule = r.u32();
        s.mask = r.u32();
        s.name = r.text();
        s.source = r.text();
        s.id = mapModuleId(s.fileModule);
        addScript(std::move(s));
        break;
      }
      case 1: {
        const uint32_t module = r.u32();
        const uint32_t line = r.u32();
        const uint32_t offset = r.u32();
        addLineOffset(mapModuleId(module), line, offset);
        break;
      }
      case 2: {
        const uint32_t location = r.u32();
        // Only the module half is translated; the line in the high half stays. If file module 3
        // maps to 12, 0x02BC0003 becomes 0x02BC000C.
        setBreakpoint((location & 0xFFFF0000u) | (mapModuleId(location & 0xFFFFu) & 0xFFFFu));
        break;
      }
      case 3: {
        uint8_t id[16];
        for (uint8_t& b : id) b = r.u8();
        setDebugFileIdentity(id);
        break;
      }
      case 5: {
        DebugRegisterNames names;
        names.offset = r.u32();
        const uint8_t count = r.u8();
        // Both lists grow together so that their positions keep matching. The short check stops a
        // truncated record from adding made-up entries up to `count`.
        for (uint8_t i = 0; i < count && !r.isShort(); ++i) {
          names.registers.push_back(r.u8());
          names.names.push_back(r.text());
        }
        addRegisters(std::move(names));
        break;
      }
      default:
        // Records carry no length, so an unknown one cannot be skipped and parsing ends here,
        // keeping what came before.
        return true;
    }
    if (r.isShort()) break;
  }
  return true;
}

// The counter advances only for a module not seen before, so records naming the same file module
// share one id.
uint32_t MovieDebugInfo::mapModuleId(uint32_t fileModule) {
  auto it = moduleIds_.find(fileModule);
  if (it != moduleIds_.end()) return it->second;
  const uint32_t id = (*nextModuleId_)++;
  moduleIds_.emplace(fileModule, id);
  return id;
}

void MovieDebugInfo::addScript(DebugScriptRecord record) {
  scripts_[record.id] = std::move(record);
}

void MovieDebugInfo::addLineOffset(uint32_t script, uint32_t line, uint32_t offset) {
  // `offsets_` is keyed by int32_t, so a larger offset would turn negative in the cast below.
  if (offset > uint32_t(INT32_MAX)) return;
  const uint32_t location = debugLocation(script, line);
  locations_[location].insert(offset);
  offsets_.put(int32_t(offset), location);
}

void MovieDebugInfo::addRegisters(DebugRegisterNames names) {
  if (names.offset < 0 || names.offset > INT32_MAX) return;
  const int32_t at = int32_t(names.offset);
  const int32_t index = registers_.floorIndex(at);
  // A second record for the same offset replaces the first in place, so the index stored in
  // `registers_` stays valid.
  if (index >= 0 && registers_.keyAt(index) == at) {
    registerList_[registers_.valueAt(index)] = std::move(names);
    return;
  }
  // The size before the push is the index the new record is about to get.
  registers_.put(at, registerList_.size());
  registerList_.push_back(std::move(names));
}

// Answers the record with the greatest offset not above the given one. With records at 100 and
// 200, offset 150 gets the one at 100 and offset 50 gets null.
const DebugRegisterNames* MovieDebugInfo::registersAt(int64_t offset) const {
  if (offset < 0) return nullptr;
  const int32_t index = registers_.floorIndex(offset > INT32_MAX ? INT32_MAX : int32_t(offset));
  return index < 0 ? nullptr : &registerList_[registers_.valueAt(index)];
}

const DebugScriptRecord* MovieDebugInfo::scriptById(uint32_t id) const {
  auto it = scripts_.find(id);
  return it == scripts_.end() ? nullptr : &it->second;
}

// An exact hit answers itself in either direction, and -1 means nothing lies that way. With 10 and
// 40 entered, 25 gives 40 upward and 10 downward, while 41 upward gives -1.
int64_t MovieDebugInfo::neighbourOffset(int64_t offset, bool upward) const {
  // No entered offset is negative or above 2^31 - 1.
  if (upward) {
    if (offset > INT32_MAX) return -1;
    const int32_t index = offset < 0 ? 0 : offsets_.ceilingIndex(int32_t(offset));
    return index < offsets_.count() ? offsets_.keyAt(index) : -1;
  }
  if (offset < 0) return -1;
  const int32_t index = offsets_.floorIndex(offset > INT32_MAX ? INT32_MAX : int32_t(offset));
  return index < 0 ? -1 : offsets_.keyAt(index);
}

bool MovieDebugInfo::locationAt(int64_t offset, uint32_t* location) const {
  if (offset < 0 || offset > INT32_MAX) return false;
  const int32_t index = offsets_.floorIndex(int32_t(offset));
  // The floor lookup also finds earlier offsets, so the key is compared to accept exact hits only.
  // On failure `*location` is left unwritten.
  if (index < 0 || offsets_.keyAt(index) != offset) return false;
  *location = uint32_t(offsets_.valueAt(index));
  return true;
}

bool MovieDebugInfo::setBreakpoint(uint32_t location) {
  auto it = locations_.find(location);
  if (it == locations_.end()) return false;
  // Copies the offsets known at this moment; one entered later for the same location is not
  // included until this is called again.
  breakpointOffsets_.insert(it->second.begin(), it->second.end());
  breakpoints_.insert(location);
  return true;
}

void MovieDebugInfo::clearBreakpoint(uint32_t location) {
  auto it = locations_.find(location);
  if (it == locations_.end()) return;
  for (int64_t o : it->second) breakpointOffsets_.erase(o);
  breakpoints_.erase(location);
}

void MovieDebugInfo::clearAllBreakpoints() {
  breakpointOffsets_.clear();
  breakpoints_.clear();
}

std::vector<uint32_t> MovieDebugInfo::breakpointList() const {
  return std::vector<uint32_t>(breakpoints_.begin(), breakpoints_.end());
}

// Modes 0 to 2 answer true and the others false. From depth 3, mode 1 gives 2 and mode 2 leaves 3;
// mode 1 never lowers the depth below 1, and an unknown mode leaves it alone.
bool MovieDebugInfo::setStepMode(int mode) {
  switch (mode) {
    case 0:
      stepDepth_ = 0;
      return true;
    case 1:
      if (stepDepth_ > 1) --stepDepth_;
      return true;
    case 2:
      if (stepDepth_ == 0) stepDepth_ = 1;
      return true;
    case 3:
      stepDepth_ = 0;
      return false;
    case 4:
      stepDepth_ = savedStepDepth_;
      return false;
    default:
      return false;
  }
}

void MovieDebugInfo::setMovieIdentity(const uint8_t* id16) {
  if (id16) std::memcpy(movieIdentity_.data(), id16, 16);
  else movieIdentity_.fill(0);
}

void MovieDebugInfo::setDebugFileIdentity(const uint8_t* id16) {
  std::memcpy(fileIdentity_.data(), id16, 16);
}

bool MovieDebugInfo::identitiesMatch() const {
  static constexpr std::array<uint8_t, 16> kUnset{};
  // An identity that was not set cannot contradict the other, so only two set identities can
  // mismatch.
  if (movieIdentity_ == kUnset || fileIdentity_ == kUnset) return true;
  return movieIdentity_ == fileIdentity_;
}

std::vector<const DebugScriptRecord*> MovieDebugInfo::scripts() const {
  std::vector<const DebugScriptRecord*> out;
  // The pointers refer to the records held in `scripts_`, not to copies.
  for (const auto& [id, s] : scripts_) out.push_back(&s);
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> MovieDebugInfo::moduleIds() const {
  return std::vector<std::pair<uint32_t, uint32_t>>(moduleIds_.begin(), moduleIds_.end());
}

namespace {

bool startsWithIgnoringCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[i], b = prefix[i];
    // Folds ASCII letters only, so the result does not depend on the locale.
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Derives the debug file's address from the movie's, or an empty string when there is none to look
// for. "a/m.qpv?x=1" becomes "a/m.qpd?x=1", and "a/m" becomes "a/m.qpd".
std::string debugFileUrl(const std::string& movieUrl, const std::string& settingsPageUrl) {
  if (movieUrl.empty() || (!settingsPageUrl.empty() && movieUrl == settingsPageUrl) ||
      startsWithIgnoringCase(movieUrl, "res://RESOURCE_ID_"))
    return {};
  // The query is split off first so that the suffix is tested and changed on the path alone, then
  // put back unchanged.
  const size_t q = movieUrl.find('?');
  std::string path = movieUrl.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : movieUrl.substr(q);
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".qpv") == 0)
    path.back() = 'd';
  else
    path += ".qpd";
  return path + query;
}

}  // namespace tq
