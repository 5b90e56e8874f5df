// The VM's error messages: a table of 168 numbered English texts, the
// "Error #n" message of an error number, and the filling of the %1 %2 %3
// placeholders.
//
// Without a debugger a message is only "Error #" and the number, which keeps
// the release path small; with one, ": " and the text follow when the number
// is in the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/core/errors/error_numbers.h"

namespace tq {

class Multiname;
class String;
class StringCore;

struct ErrorMessageEntry {
  int32_t number;
  int32_t index;  // into each language's text table
};

constexpr int32_t kErrorMessageCount = kVmErrorNumberCount;
constexpr int32_t kErrorMessageLanguages = 1;

namespace detail {
struct ErrorMessageEntries {
  ErrorMessageEntry at[kErrorMessageCount];
  constexpr const ErrorMessageEntry& operator[](int32_t i) const { return at[i]; }
};
constexpr ErrorMessageEntries makeErrorMessageEntries() {
  ErrorMessageEntries e{};
  for (int32_t i = 0; i < kErrorMessageCount; ++i) e.at[i] = {kVmErrorNumbers[i].number, i};
  return e;
}
}  // namespace detail

// Sorted by number; made from kVmErrorNumbers, text i belongs to entry i.
inline constexpr detail::ErrorMessageEntries kErrorMessageNumbers =
    detail::makeErrorMessageEntries();
extern const char* const kErrorMessageTexts[kErrorMessageLanguages][kErrorMessageCount];

// Binary search of number in a sorted table; the text or null.
const char* findMessageText(int32_t number, const ErrorMessageEntry* numbers,
                            const char* const* texts, int32_t count);
// The built-in table of a language (0 when out of range).
const char* errorMessageText(int32_t number, int32_t language = 0);

// The host's templates of numbers the VM's table lacks (the player's own
// errors), which raised errors carry like the VM's: installed once by the
// host (process-wide code, no state); null answers none.
using HostErrorTemplates = const char* (*)(int32_t number);
void setHostErrorTemplates(HostErrorTemplates lookup);
const char* hostErrorTemplate(int32_t number);

// "Error #n", or "Error #n: text" when withText and the number has a text.
std::string errorMessageLine(int32_t number, bool withText, int32_t language = 0);
// The same as a String.
String* getErrorMessage(StringCore* core, int32_t number, bool debuggerAttached,
                        int32_t language = 0);

// Replaces %1, %2 and %3 by the arguments (nothing for a null argument); a
// "%" followed by any other character, or ending the text, writes neither.
std::string formatErrorMessageText(std::string_view message, const char* first, const char* second,
                                   const char* third);
// The same over Strings: a null message gives the empty string.
String* formatErrorMessage(StringCore* core, const String* message, const String* first,
                           const String* second, const String* third);
// The same with up to nine arguments (%1 to %9; null ones and those past
// count fill nothing).
String* formatErrorMessage(StringCore* core, const String* message, const String* const* args, int count);

// The short printed form of a multiname for messages; the empty string for
// null.
String* formatMultiname(StringCore* core, const Multiname* name);

}  // namespace tq
