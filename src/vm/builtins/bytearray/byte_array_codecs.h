// Base64 (RFC 4648, standard and URL-safe alphabets accepted, also mixed)
// and hexadecimal codecs over byte ranges, and the compression entries of
// byte arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq {

class ByteArray;
class String;
class Toplevel;

// Padded Base64 of the bytes.
std::string base64Encode(const uint8_t* bytes, size_t count);
size_t base64EncodedLength(size_t count);
// Writes base64EncodedLength(count) characters.
void base64EncodeInto(const uint8_t* bytes, size_t count, char* out);
// False for invalid text (nothing is appended then).
bool base64Decode(const uint8_t* text, size_t count, std::vector<uint8_t>& out);
// The text's validity and decoded size, then the decoding of a text found
// valid, over 8-bit or 16-bit characters (a character above 255 is never a
// digit). Instantiated for uint8_t and char16_t.
template <class C>
bool base64DecodedSize(const C* text, size_t count, size_t* size);
template <class C>
void base64DecodeInto(const C* text, size_t count, uint8_t* out);
// Upper-case digits, high nibble first.
std::string hexEncode(const uint8_t* bytes, size_t count);
// False for an odd count or a character that is no digit.
bool hexDecode(const uint8_t* text, size_t count, std::vector<uint8_t>& out);

// The array's bytes as text: UTF-16 after FF FE or FE FF, UTF-8 after
// EF BB BF, else UTF-8 of all bytes.
String* byteArrayToString(Toplevel* toplevel, const ByteArray& array);

// Algorithms: 0 zlib, 1 raw deflate, 2 LZMA with its 13-byte header.
enum CompressionKind : int { kCompressZlib = 0, kCompressDeflate = 1, kCompressLzma = 2 };
// null: TypeError 2007 ("algorithm"); an unknown name: IOError 2058.
int compressionAlgorithmFromString(Toplevel* toplevel, String* name);
// Replace the whole content (position at the end after compressing, 0 after
// decompressing), or raise and leave content, length, position and view as
// they were.
void byteArrayCompress(ByteArray& array, int algorithm);
void byteArrayUncompress(ByteArray& array, int algorithm);

}  // namespace tq
