// Legacy code pages: UTF-8 to and from single-byte text (Windows-1252 by a
// built-in table, Mac Roman and Windows-1252 through the system converter),
// UTF-16 to and from Windows code pages, and the charset-name table.
//
// Every result is a new allocation (nativeAlloc) that the caller releases
// with nativeFree. Conversions always return a text: an empty text when the
// system converter fails, '?' for characters without a single-byte form,
// UTF-8 or UTF-16 instead of a code page the system cannot produce.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class StringHashTable;

// The UTF-8 form of the Windows-1252 bytes 0x80..0x9F: {length, bytes}. The
// five bytes Windows-1252 leaves unassigned map to the C1 controls.
extern const uint8_t cp1252Utf8Table[32][4];
// Mac Roman byte for each Windows-1252 byte 0x80 + i.
extern const uint8_t cp1252ToMacRomanTable[128];

char* utf8ToNativeChars(const char* text, bool tableFlag);
// Encodings 3 to 6; with 4 or 6 and no table flag the target is Mac Roman
// (empty text when a character has no Mac Roman form), otherwise
// Windows-1252 by table ('?' for what it lacks).
char* utf8ToCodePageBytes(const char* text, int encoding, bool tableFlag);
char* codePageTextToUtf8(const char* text, int encoding, bool tableFlag);
char* codePageBytesToUtf8(const char* text, int encoding, bool tableFlag);
char16_t* codePageBytesToUtf16(const char* text, size_t* outLength, int encoding, bool tableFlag);
// The UTF-16 text in a Windows code page, NUL-terminated (a 16-bit NUL for
// 1200 and 1201). An unknown code page means Mac Roman.
char* utf16ToCodePage(const char16_t* text, int codePage);
// Bytes of a Windows code page (UTF-16 units for 1200 and 1201) as UTF-16.
// A byte the code page leaves unassigned, or a broken sequence, changes only
// itself: U+FFFD (the C1 control for the holes of Windows-1252); UTF-8 is
// read strictly (overlong forms and surrogates are U+FFFD).
char16_t* codePageToUtf16(const void* bytes, int codePage);
// The system converter's name of a Windows code page, null when unknown.
const char* codePageConverterName(int codePage);

char* codePageTextToUtf8ForMovie(const char* text, int version, bool codePageFlag);
void cp1252ToMacRomanInPlace(char* text);

// Charset names (case-insensitive) to Windows code pages.
void buildCharsetTable(StringHashTable** slot);
// Tables built so far in the process (any thread): a test's view of how
// many copies the users made.
int64_t charsetTablesBuilt();
void deleteCharsetTable(StringHashTable** slot);
int charsetToCodePage(StringHashTable* const* slot, const char* name);
const char* codePageToCharset(StringHashTable* const* slot, int codePage);
// The code page of the system's character encoding when the table names it,
// else 10000.
int systemCodePage(StringHashTable* const* slot);

// The system's legacy script encoding, for text that comes without one: the
// locale's codeset (LC_CTYPE) read as the nearest script. Desktop Linux has
// no such setting; every codeset not named here is Roman.
enum LegacyScriptEncoding : uint32_t {
  kLegacyEncodingRoman = 0,
  kLegacyEncodingJapanese = 1,
  kLegacyEncodingTraditionalChinese = 2,
  kLegacyEncodingKorean = 3,
  kLegacyEncodingSimplifiedChinese = 25,
};
// The encoding of a codeset name as nl_langinfo(CODESET) reports it
// (case-insensitive); Roman for null or an unknown name.
LegacyScriptEncoding legacyEncodingForCodeset(const char* codeset);
// The encoding of the process locale's codeset (asked afresh every call).
LegacyScriptEncoding systemLegacyEncoding();

}  // namespace tq
