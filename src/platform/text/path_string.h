// PathString: one text carried in up to three forms at once (the native
// single-byte code page, UTF-8 and UTF-16). UTF-8 or native is primary; the
// other forms are made from it on first request and kept. Every setter frees
// all forms, so no cached form is ever stale. Not synchronised: even reading
// fills caches, so a PathString belongs to one thread at a time.
//
// The VM string overloads (construct or assign from a collected String)
// belong to the VM strings layer, which converts to UTF-8 and calls setUtf8.
#pragma once

#include <cstdint>

namespace tq {

class GlintString;

class PathString {
 public:
  PathString();                           // empty UTF-8 text
  explicit PathString(const char* utf8);  // not null
  PathString(const PathString& other);
  PathString& operator=(const PathString& other);
  ~PathString() { clear(); }

  static PathString fromGlintString(const GlintString& text);  // text must not be cleared

  void setUtf8(const char* text);  // not null
  void setEmpty() { setUtf8(""); }
  void setFromUtf16(const char16_t* text);
  // Sets the primary form: UTF-8 when UTF-8 is primary, else the native form.
  void setPrimaryText(const char* text);
  // Frees the forms (the primary flag is kept).
  void clear();
  void assign(const PathString& other);

  // May be null after clear() on a UTF-8-primary string.
  const char* utf8();
  const char* nativeChars();
  const char16_t* utf16();
  bool utf8IsPrimary() const { return utf8Primary_ != 0; }

  bool isEmpty() const;
  bool equals(PathString& other);

  static PathString joined(PathString& a, PathString& b, bool utf8Primary);
  void concat(PathString& other);
  void prepend(PathString& other);
  // Appends c unless the text already ends with it; true when appended.
  bool ensureTrailingChar(char c);
  void appendPathComponent(PathString& other);
  void appendPathComponentUtf8(const char* text);
  // Splits off the last component: a/b/c leaves a/b here and c in name (when
  // given). False, and nothing changed, when there is no '/'.
  bool parentPath(PathString* name);

 private:
  void freeForms();
  void copyFormsFrom(const PathString& source);

  char* nativeText_ = nullptr;
  char* utf8Text_ = nullptr;
  char16_t* utf16Text_ = nullptr;
  int32_t utf8Primary_ = 1;
};

}  // namespace tq
