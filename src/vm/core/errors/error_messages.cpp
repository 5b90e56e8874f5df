/*
 * Turns error numbers into message text in two stages: a number is looked up to give a template
 * line such as "Error #N: ...", and the %1 to %9 marks in a template are then replaced by the
 * caller's arguments. The lookup is a binary search over number entries, each of which carries the
 * index of its text in the table for the chosen language. The lookup leaves the marks in place, so
 * a caller wanting a finished message passes the result on to one of the format functions. The
 * texts are constant and checked against the number table while compiling. The one piece of
 * mutable state is an atomic pointer to a host's own template lookup, which the built-in lookup
 * does not consult.
 */
#include "vm/core/errors/error_messages.h"

#include <atomic>
#include <cstdio>

#include "vm/core/names/multiname.h"
#include "vm/core/names/string_text.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/strings/string.h"

namespace tq {

// Position matters: text i in a row belongs to entry i of kVmErrorNumbers, so a new message goes
// at the same place in both tables and in each language's row. The compile-time check below
// compares placeholders only, so two swapped texts that use the same marks would still build. A
// percent sign in a text begins a placeholder and is never printed itself.
constexpr const char* kErrorMessageTexts[kErrorMessageLanguages][kErrorMessageCount] = {{
    "The system is out of memory.",
    "The method %1 is not implemented.",
    "Number.toPrecision has a range of 1 to 21. Number.toFixed and Number.toExponential have a "
    "range of 0 to 20. Specified value is not within expected range.",
    "The radix argument must be between 2 and 36; got %1.",
    "Method %1 was invoked on an incompatible object.",
    "Array index is not a positive integer (%1).",
    "%1 is not a function.",
    "Instantiation attempted on a non-constructor.",
    "%1 is ambiguous; Found more than one matching binding.",
    "Cannot access a property or method of a null object reference.",
    "A term is undefined and has no properties.",
    "Method %1 contained illegal opcode %2 at offset %3.",
    "The last instruction exceeded code size.",
    "Cannot call OP_findproperty when scopeDepth is 0.",
    "Class %1 could not be found.",
    "Method %1 cannot set default xml namespace",
    "Descendants operator (..) not supported on type %1.",
    "Scope stack overflow occurred.",
    "Scope stack underflow occurred.",
    "Getscopeobject %1 is out of bounds.",
    "Code cannot fall off the end of a method.",
    "At least one branch target was not on a valid instruction in the method.",
    "Type void may only be used as a function return type.",
    "Stack overflow occurred.",
    "Stack underflow occurred.",
    "An invalid register %1 was accessed.",
    "Slot %1 exceeds slotCount=%2 of %3.",
    "Method_info %1 exceeds method_count=%2.",
    "Namespace index %1 is out of range %2.",
    "Multiname index %1 is out of range %2.",
    "Stack depth is unbalanced. %1 != %2.",
    "Scope depth is unbalanced. %1 != %2.",
    "Cpool index %1 is out of range %2.",
    "Cpool entry %1 is wrong type.",
    "Type Coercion failed: cannot convert %1 to %2.",
    "Illegal super expression found in method %1.",
    "Cannot assign to a method %1 on %2.",
    "Target of a branch is not a valid instruction.",
    "Cannot verify method until it is referenced.",
    "The right-hand side of instanceof must be a class or function.",
    "The right-hand side of operator must be a class.",
    "Not an ABC file.  major_version=%1 minor_version=%2.",
    "Invalid code_length=%1.",
    "MethodInfo-%1 unsupported flags=%2.",
    "Unsupported traits kind=%1.",
    "MethodInfo-%1 referenced before definition.",
    "No entry point was found.",
    "Prototype objects must be vanilla Objects.",
    "Cannot convert %1 to primitive.",
    "Illegal early binding access to %1.",
    "Invalid URI passed to %1 function.",
    "Illegal override of %1 in %2.",
    "Illegal range or target offsets in exception handler.",
    "Cannot create property %1 on %2.",
    "%1 can only contain methods.",
    "Illegal operand type: %1 must be %2.",
    "ClassInfo-%1 is referenced before definition.",
    "ClassInfo %1 exceeds class_count=%2.",
    "The method %1 cannot be called in this context.",
    "Argument count mismatch on %1. Expected %2, got %3.",
    "Cannot call method %1 as constructor.",
    "Variable %1 is not defined.",
    "The form function('function body') is not supported.",
    "getTextAttributeOrSymbol",
    "%1 and %2 cannot be reconciled.",
    "Property %1 not found on %2 and there is no default value.",
    "Method %1 not found on %2",
    "Function %1 has already been bound to %2.",
    "Disp_id 0 is illegal.",
    "Illegal namespace value.",
    "Illegal write to read-only property %1 on %2.",
    "Math is not a function.",
    "Math is not a constructor.",
    "Illegal read of write-only property %1 on %2.",
    "Illegal opcode/multiname combination: %1<%2>.",
    "Native methods are not allowed in loaded code.",
    "Illegal value for namespace.",
    "Property %1 not found on %2 and there is no default value.",
    "No default namespace has been set.",
    "The prefix \"%1\" for element \"%2\" is not bound.",
    "Element or attribute (\"%1\") does not match QName production: QName::=(NCName':')?NCName.",
    "The element type \"%1\" must be terminated by the matching end-tag \"</%2>\".",
    "The %1 method only works on lists containing one item.",
    "Assignment to indexed XML is not allowed.",
    "The markup in the document following the root element must be well-formed.",
    "Assignment to lists with more than one item is not supported.",
    "XML parser failure: element is malformed.",
    "XML parser failure: Unterminated CDATA section.",
    "XML parser failure: Unterminated XML declaration.",
    "XML parser failure: Unterminated DOCTYPE declaration.",
    "XML parser failure: Unterminated comment.",
    "XML parser failure: Unterminated attribute.",
    "XML parser failure: Unterminated element.",
    "XML parser failure: Unterminated processing instruction.",
    "Illegal prefix %1 for no namespace.",
    "The regular expression %1 gave up at the matching engine's limits.",
    "Cannot supply flags when constructing one RegExp from another.",
    "Cannot verify method %1 with unknown scope.",
    "Illegal default value for type %1.",
    "Class %1 cannot extend final base class.",
    "Attribute \"%1\" was already specified for element \"%2\".",
    "The ABC data is corrupt, attempt to read out of bounds.",
    "The OP_newclass opcode was used with the incorrect base class.",
    "Attempt to directly call unbound function %1 from method %2.",
    "%1 cannot extend %2.",
    "%1 cannot implement %2.",
    "Argument count mismatch on class coercion.  Expected 1, got %1.",
    "OP_newactivation used in method without NEED_ACTIVATION flag.",
    "OP_getglobalslot or OP_setglobalslot used with no global scope.",
    "%1 is not a constructor.",
    "second argument to Function.prototype.apply must be an array.",
    "Invalid XML name: %1.",
    "Illegal cyclical loop between nodes.",
    "Delete operator is not supported with operand of type %1.",
    "Cannot delete property %1 on %2.",
    "Method %1 has a duplicate method body.",
    "Interface method %1 has illegal method body.",
    "Filter operator not supported on type %1.",
    "OP_hasnext2 requires object and index to be distinct registers.",
    "The index %1 is out of range %2.",
    "Cannot change the length of a fixed Vector.",
    "Type application attempted on a non-parameterized type.",
    "Incorrect number of type parameters for %1. Expected %2, got %3.",
    "Cyclic structure cannot be converted to JSON string.",
    "Replacer argument to JSON stringifier must be an array or a two parameter function.",
    "Invalid JSON parse input.",
    "A string of %1 characters is longer than the longest string there is.",
    "Error occurred opening file %1.",
    "Error occurred writing to file %1.",
    "A script has executed for longer than the default timeout period of 15 seconds.",
    "A script failed to exit after 30 seconds and was terminated.",
    "End of file.",
    "The function %1 is not supported.",
    "The specified range is invalid.",
    "Argument %1 cannot be null.",
    "The value specified for argument %1 is invalid.",
    "When the callback argument is a method of a class, the optional this argument must be null.",
    "Worker is already started.",
    "Starting a worker that already failed is not supported.",
    "Worker has terminated.\"",  // the closing quote is part of the text
    "unlock() with no preceding matching lock().",
    "Invalid condition timeout value: %1.",
    "Condition cannot notify if associated mutex is not owned.",
    "Condition cannot notifyAll if associated mutex is not owned.",
    "Condition cannot wait if associated mutex is not owned.",
    "Condition cannot be initialized.",
    "Mutex cannot be initialized.",
    "Only the worker's parent may call start.",
    "One of the parameters is invalid.",
    "Parameter %1 is of the incorrect type. Should be type %2.",
    "The supplied index is out of bounds.",
    "Parameter %1 must be non-null.",
    "Parameter %1 must be one of the accepted values.",
    "%1 class cannot be instantiated.",
    "End of file was encountered.",
    "There was an error decompressing the data.",
    "Parameter %1 must be non-empty string.",
    "The Proxy class does not implement getProperty. It must be overridden by a subclass.",
    "The Proxy class does not implement setProperty. It must be overridden by a subclass.",
    "The Proxy class does not implement callProperty. It must be overridden by a subclass.",
    "The Proxy class does not implement hasProperty. It must be overridden by a subclass.",
    "The Proxy class does not implement deleteProperty. It must be overridden by a subclass.",
    "The Proxy class does not implement getDescendants. It must be overridden by a subclass.",
    "The Proxy class does not implement nextNameIndex. It must be overridden by a subclass.",
    "The Proxy class does not implement nextName. It must be overridden by a subclass.",
    "The Proxy class does not implement nextValue. It must be overridden by a subclass.",
    "Scene %1 was not found.",
    "Unable to read object in stream.  The class %1 does not implement glint.utils.IExternalizable "
    "but is aliased to an externalizable class.",
    "This API cannot accept shared ByteArrays.",
    "ByteArray.shareable is no longer supported. See the runtime's documentation of error 3806.",
    "Worker.start has been disabled by the user. See the runtime's documentation of error 3807.",
}};

namespace {

// Gives the highest placeholder digit, not how many marks there are: "Slot %1 exceeds slotCount=%2
// of %3." gives 3, and a text with only %2 would give 2. Marks above %3 are not seen here,
// although the array form of formatErrorMessage can fill up to %9.
constexpr int32_t placeholdersOf(const char* text) {
  int32_t most = 0;
  // Reading p[1] stays inside the string, because p[0] is not the terminator and so p[1] is at
  // worst the terminator itself.
  for (const char* p = text; *p; ++p)
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '3' && p[1] - '0' > most) most = p[1] - '0';
  return most;
}

// Every language's text must have exactly the placeholders the number table
// promises, or an ErrNo check would accept arguments a message drops.
constexpr bool textsMatchNumbers() {
  // A row with too few texts is padded with null pointers, and reading through one is not a
  // constant expression, so a missing text also stops the build instead of turning up at run time.
  for (int32_t l = 0; l < kErrorMessageLanguages; ++l)
    for (int32_t i = 0; i < kErrorMessageCount; ++i)
      if (placeholdersOf(kErrorMessageTexts[l][i]) != kVmErrorNumbers[i].placeholders) return false;
  return true;
}
static_assert(textsMatchNumbers(), "message texts disagree with error_numbers.h");

}  // namespace

// Needs `numbers` sorted ascending by number, with `count` entries. The texts may be in a
// different order, since each entry names its text by index. Answers null for a number that is not
// in the table.
const char* findMessageText(int32_t number, const ErrorMessageEntry* numbers,
                            const char* const* texts, int32_t count) {
  // With a count of 0, hi starts at -1 and the loop is skipped, so an empty table answers null.
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    // With 5 entries the first probe is entry 2. If the number sought is larger, lo becomes 3 and
    // the next probe is 3 + (4 - 3) / 2 = 3.
    int32_t mid = lo + (hi - lo) / 2;
    if (numbers[mid].number == number) return texts[numbers[mid].index];
    if (numbers[mid].number < number)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

const char* errorMessageText(int32_t number, int32_t language) {
  // An unknown language falls back to row 0 rather than failing, so null from this function means
  // only that the number is unknown.
  if (language < 0 || language >= kErrorMessageLanguages) language = 0;
  return findMessageText(number, kErrorMessageNumbers.at, kErrorMessageTexts[language],
                         kErrorMessageCount);
}

namespace {
// Atomic because it can be replaced while another thread is reading it. Null means no host lookup
// is installed.
std::atomic<HostErrorTemplates> hostTemplates{nullptr};
}  // namespace

void setHostErrorTemplates(HostErrorTemplates lookup) { hostTemplates.store(lookup); }

const char* hostErrorTemplate(int32_t number) {
  // Loaded once into a local so that the pointer tested is the pointer called; a second load could
  // see a null stored in between.
  HostErrorTemplates lookup = hostTemplates.load();
  return lookup ? lookup(number) : nullptr;
}

// Builds "Error #7" without text, or "Error #7: " followed by the template with text. A number
// that has no template gives the short form even when text was asked for. Placeholders are still
// unfilled in the result.
std::string errorMessageLine(int32_t number, bool withText, int32_t language) {
  // The longest int32_t, -2147483648, takes 11 characters and a terminator, so 16 is enough.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", int(number));
  std::string line = "Error #";
  line += digits;
  if (withText) {
    if (const char* text = errorMessageText(number, language)) {
      line += ": ";
      line += text;
    }
  }
  return line;
}

// The wording is included only when `debuggerAttached` is true; otherwise the string holds just
// the number, and a later formatting step finds no placeholders to fill.
String* getErrorMessage(StringCore* core, int32_t number, bool debuggerAttached, int32_t language) {
  std::string line = errorMessageLine(number, debuggerAttached, language);
  return String::createUTF8(core, reinterpret_cast<const uint8_t*>(line.data()),
                            int32_t(line.size()));
}

namespace {

// The arguments are counted texts: one taken from a String may hold a NUL
// unit, which must not end it.
std::string fillPlaceholders(std::string_view message, const std::string_view* const* args, int count) {
  // One pass from left to right. Argument text goes straight to the output and is not scanned
  // again, so an argument that itself contains "%1" appears as written. Working by bytes suits
  // UTF-8, where '%' and the digits never occur inside a longer sequence.
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    char ch = message[i];
    if (ch != '%') {
      out += ch;
      continue;
    }
    // A percent sign at the very end has no digit to read and is dropped.
    if (i + 1 >= message.size()) break;
    char which = message[++i];
    // The mark is consumed whether or not it is filled, so a missing argument leaves a gap:
    // "Cannot assign to a method %1 on %2." with only "f" gives "Cannot assign to a method f on ."
    // Only one digit is read, so "%10" is argument 1 followed by a "0".
    if (which >= '1' && which <= '9' && which - '1' < count && args[which - '1']) out += *args[which - '1'];
  }
  return out;
}

}  // namespace

std::string formatErrorMessageText(std::string_view message, const char* first, const char* second,
                                   const char* third) {
  // The views are assigned only for non-null pointers, since a string_view cannot be built from a
  // null char pointer. These arguments end at their first NUL, unlike those taken from a String.
  std::string_view a1, a2, a3;
  if (first) a1 = first;
  if (second) a2 = second;
  if (third) a3 = third;
  const std::string_view* args[3] = {first ? &a1 : nullptr, second ? &a2 : nullptr,
                                     third ? &a3 : nullptr};
  return fillPlaceholders(message, args, 3);
}

String* formatErrorMessage(StringCore* core, const String* message, const String* first,
                           const String* second, const String* third) {
  // Null arguments keep their slots, so %3 still means `third` when `second` is null.
  const String* args[3] = {first, second, third};
  return formatErrorMessage(core, message, args, 3);
}

String* formatErrorMessage(StringCore* core, const String* message, const String* const* args, int count) {
  if (!message) return String::createLatin1(core, "", 0);
  // A placeholder is a single digit from 1 to 9, and the local arrays below have nine slots, so a
  // larger count is cut to 9 and a negative one is treated as 0.
  count = count < 0 ? 0 : count > 9 ? 9 : count;
  // `texts` owns the converted bytes, `views` points into them and `filled` points at the views.
  // All three must live until fillPlaceholders returns, and a text must not change once its view
  // is taken.
  std::string text, texts[9];
  std::string_view views[9];
  const std::string_view* filled[9] = {};
  appendStringUtf8(text, message);
  for (int i = 0; i < count; ++i) {
    // A skipped argument leaves its `filled` slot null without shifting the others: "%1 and %2
    // cannot be reconciled." with null and "x" gives " and x cannot be reconciled."
    if (!args[i]) continue;
    appendStringUtf8(texts[i], args[i]);
    views[i] = texts[i];
    filled[i] = &views[i];
  }
  std::string out = fillPlaceholders(text, filled, count);
  return String::createUTF8(core, reinterpret_cast<const uint8_t*>(out.data()),
                            int32_t(out.size()));
}

String* formatMultiname(StringCore* core, const Multiname* name) {
  TextPrinter out(core);
  // For a null name nothing is written, and the result is whatever an unused printer returns.
  if (name) out.writeMultiname(name, Multiname::kShort);
  return out.toString();
}

}  // namespace tq
