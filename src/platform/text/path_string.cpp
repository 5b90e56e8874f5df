/*
 * Keeps one text in UTF-8, native and UTF-16 form, with a flag that says whether UTF-8 or native
 * is the source of the others. Setters build the new text first, then free the old forms and store
 * a single one. Getters convert a missing form on demand, going through UTF-8, and keep it until
 * the next change. Joining and path operations build a complete new text and hand it to those
 * setters.
 */
#include "platform/text/path_string.h"

#include <cstring>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/glint_string.h"
#include "platform/text/utf.h"

namespace tq {

namespace {
// The empty UTF-8 form shared by empty path strings; never freed.
char gPathEmpty[1] = {0};

char* dup(const char* text) {
  return duplicateCString(text);
}

char16_t* dup16(const char16_t* text) {
  size_t n = utf16Length(text);
  auto* out = static_cast<char16_t*>(nativeAlloc((n + 1) * sizeof(char16_t)));
  return utf16Copy(out, text);
}
}  // namespace

PathString::PathString() {
  setUtf8("");
}

PathString::PathString(const char* utf8) {
  setUtf8(utf8 ? utf8 : "");
}

PathString::PathString(const PathString& other) : utf8Primary_(other.utf8Primary_) {
  copyFormsFrom(other);
}

PathString& PathString::operator=(const PathString& other) {
  assign(other);
  return *this;
}

PathString PathString::fromGlintString(const GlintString& text) {
  return PathString(text.text() ? text.text() : "");
}

void PathString::freeForms() {
  nativeFree(nativeText_);
  if (utf8Text_ != gPathEmpty) nativeFree(utf8Text_);
  nativeFree(utf16Text_);
  nativeText_ = nullptr;
  utf8Text_ = nullptr;
  utf16Text_ = nullptr;
}

void PathString::clear() {
  freeForms();
}

// Overwrites the pointers without freeing them, so this string must hold no forms when it is
// called. Cached forms are copied too, which saves converting them again.
void PathString::copyFormsFrom(const PathString& source) {
  if (source.nativeText_) nativeText_ = dup(source.nativeText_);
  if (source.utf8Text_) utf8Text_ = dup(source.utf8Text_);
  if (source.utf16Text_) utf16Text_ = dup16(source.utf16Text_);
  utf8Primary_ = source.utf8Primary_;
}

void PathString::assign(const PathString& other) {
  // Without this test freeForms would destroy the source before it is copied.
  if (&other == this) return;
  freeForms();
  copyFormsFrom(other);
}

void PathString::setUtf8(const char* text) {
  // Copy first: the text may be one of this string's own forms.
  char* fresh = *text ? dup(text) : gPathEmpty;
  freeForms();
  utf8Text_ = fresh;
  utf8Primary_ = 1;
}

void PathString::setFromUtf16(const char16_t* text) {
  char* fresh = newUtf8FromUtf16(text, false);
  freeForms();
  utf8Text_ = fresh;
  utf8Primary_ = 1;
}

void PathString::setPrimaryText(const char* text) {
  if (utf8Primary_) {
    setUtf8(text);
    return;
  }
  char* fresh = dup(text);
  freeForms();
  nativeText_ = fresh;
}

const char* PathString::utf8() {
  // A cleared UTF-8-primary string has nothing to convert from and returns null; a cleared native
  // one gets a new empty text from the conversion below.
  if (utf8Text_ || utf8Primary_) return utf8Text_;
  utf8Text_ = convertTextToUtf8(nativeText_, kEncodingNative, false);
  return utf8Text_;
}

const char* PathString::nativeChars() {
  if (!nativeText_) nativeText_ = utf8ToNativeChars(utf8(), false);
  return nativeText_;
}

const char16_t* PathString::utf16() {
  if (!utf16Text_) {
    utf16Text_ = newUtf16FromUtf8(utf8());
    // A text that is only a cut-off sequence has no units: keep an empty one.
    if (!utf16Text_) utf16Text_ = dup16(u"");
  }
  return utf16Text_;
}

bool PathString::isEmpty() const {
  const char* primary = utf8Primary_ ? utf8Text_ : nativeText_;
  return !primary || !*primary;
}

bool PathString::equals(PathString& other) {
  const char* a = utf8();
  const char* b = other.utf8();
  // Null equals only null, so a cleared UTF-8-primary string differs from one set to empty text.
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

PathString PathString::joined(PathString& a, PathString& b, bool utf8Primary) {
  const char* x = utf8Primary ? a.utf8() : a.nativeChars();
  const char* y = utf8Primary ? b.utf8() : b.nativeChars();
  char* both = concatNew(x ? x : "", y ? y : "");
  PathString out;
  // The flag must be set first, because setPrimaryText uses it to choose the form that receives
  // the text.
  out.utf8Primary_ = utf8Primary ? 1 : 0;
  out.setPrimaryText(both);
  nativeFree(both);
  return out;
}

void PathString::concat(PathString& other) {
  // The joined text is complete before assign frees anything, so other may be this string.
  assign(joined(*this, other, utf8Primary_ != 0));
}

void PathString::prepend(PathString& other) {
  assign(joined(other, *this, utf8Primary_ != 0));
}

bool PathString::ensureTrailingChar(char c) {
  // Rejects NUL and, where char is signed, bytes from 0x80 up, which are not valid UTF-8 on their
  // own.
  if (c <= 0) return false;
  const char* text = utf8();
  size_t n = text ? std::strlen(text) : 0;
  if (n > 0 && text[n - 1] == c) return false;
  const char one[2] = {c, 0};
  PathString tail(one);
  concat(tail);
  return true;
}

void PathString::appendPathComponent(PathString& other) {
  // An empty text gets the slash as well, so adding b to it gives /b, while adding b to a/ gives
  // a/b.
  ensureTrailingChar('/');
  concat(other);
}

void PathString::appendPathComponentUtf8(const char* text) {
  ensureTrailingChar('/');
  PathString tail(text ? text : "");
  concat(tail);
}

bool PathString::parentPath(PathString* name) {
  if (name == this) name = nullptr;
  // The full copy gives name the same primary flag, so that setPrimaryText below stores the last
  // component in the encoding it was cut from.
  if (name) name->assign(*this);
  const char* primary = utf8Primary_ ? utf8Text_ : nativeText_;
  char* copy = dup(primary ? primary : "");
  char* slash = const_cast<char*>(findLastChar(copy, '/'));
  if (!slash) {
    nativeFree(copy);
    return false;
  }
  if (name) name->setPrimaryText(slash + 1);
  *slash = 0;
  setPrimaryText(copy);
  nativeFree(copy);
  return true;
}

}  // namespace tq
