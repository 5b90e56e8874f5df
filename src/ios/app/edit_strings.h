// The edit menu's localized strings (Cut, Copy, Paste, Delete, Select All):
// the resource "ContentUIText.xml" of the runtime's own bundle, one table
// a process, read on first use. A byte-order mark picks the text's
// encoding: UTF-16 in either order (converted), UTF-8 (skipped), none
// (UTF-8); any other mark (UTF-32) gives an empty text. The document:
// every "asf" element holds "str" elements named by their "name"
// attribute, whose "val" children hold the value, the first text of each;
// a later "val" or a later "str" of the same name wins. The table counts
// as read only after a document that parses: until then every lookup
// tries again (a missing or damaged resource answers "" for every key).
#pragma once

#include <map>
#include <string>

namespace tq {
class FileSystem;
}

namespace tq::ios {

// The value of `key`, "" when it has none. `files` reads the resource
// (null: nothing is read).
std::string editString(const std::string& key, FileSystem* files);

// The document's table; false (the table untouched) when the text does
// not parse.
bool parseEditStrings(const std::string& bytes, std::map<std::string, std::string>* table);

// Forgets the table (the next lookup reads the resource again): for tests.
void resetEditStrings();

}  // namespace tq::ios
