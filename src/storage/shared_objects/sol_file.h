// The byte layout of a shared-object file (integers big-endian):
//   00 BF, u32 length of the rest of the block, "TCSO", u16 version (4;
//   2 and 3 are read), u32 reserved stamp (version 4 only), u16 name
//   length, the name (UTF-8), then the body: u32 object encoding and the
//   entries. An optional second block 00 FF, u32 length, u16 length and
//   the full relative path marks a file stored under a hashed name.
//
// Reading is all or nothing: a header, version, block length or name that
// does not check out, or bytes after the blocks that are not whole blocks,
// refuse the file with a reason; the body's entries are checked by the
// body reader (SharedObjectBody).
#pragma once

#include <cstdint>
#include <string>

namespace tq {

inline constexpr uint16_t kSolVersion = 4;

std::string encodeSolFile(const std::string& storedName, uint32_t stamp, const std::string& body,
                          const std::string& fullName);
// The same image built in place, for a body that appends itself to `out`:
// beginSolFile writes the header (reserving room for `reserve` more bytes)
// and answers where the image starts; the body is appended; finishSolFile
// fills in the block length and adds the full-name block.
size_t beginSolFile(std::string& out, const std::string& storedName, uint32_t stamp, size_t reserve);
void finishSolFile(std::string& out, size_t start, const std::string& fullName);

struct SolFileView {
  uint16_t version = 0;
  uint32_t stamp = 0;
  std::string name;
  size_t bodyOffset = 0;  // of the encoding word
  size_t bodySize = 0;    // up to the end of the first block
  std::string fullName;
};

// False with the reason when the file must be refused.
bool parseSolFile(const std::string& bytes, SolFileView& out, std::string& reason);
// The text of the full-name block, empty when there is none or the file is
// not one.
std::string solFileFullName(const std::string& bytes);

}  // namespace tq
