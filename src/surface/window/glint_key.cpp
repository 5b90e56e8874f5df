#include "surface/window/glint_key.h"

namespace tq {

int32_t namedKeyCode(int32_t n) {
  switch (n) {
    case 1: return 37;
    case 2: return 39;
    case 3: return 36;
    case 4: return 35;
    case 5: return 45;
    case 6: return 46;
    case 7: return 12;
    case 8: return 8;
    case 13: return 13;
    case 14: return 38;
    case 15: return 40;
    case 16: return 33;
    case 17: return 34;
    case 18: return 9;
    case 19: return 27;
    case 22: return 19;
    case 23: return 20;
    case 24: return 144;
    case 25: return 145;
    case 32: return 32;
    case 56: return 91;
    case 57: return 92;
    case 58: return 93;
    case 101: return 16;
    case 102: return 17;
    case 103: return 15;
    case 104: return 18;
    case 105: return 14;
    default: break;
  }
  if (n >= 41 && n <= 55) return n + 71;
  if (n >= 59 && n <= 90) return 16777216 + (n - 59);
  return -1;
}

int32_t characterKeyCode(int32_t c, bool numpad) {
  if (numpad) {
    if (c >= '0' && c <= '9') return 96 + (c - '0');
    if (c >= 42 && c <= 47) return 106 + (c - 42);
    return 0;
  }
  if (c < 33 || c > 126) return c;
  if (c >= 'a' && c <= 'z') return c - 32;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  switch (c) {
    case '!': return 49;
    case '@': return 50;
    case '#': return 51;
    case '$': return 52;
    case '%': return 53;
    case '^': return 54;
    case '&': return 55;
    case '*': return 56;
    case '(': return 57;
    case ')': return 48;
    case ';': case ':': return 186;
    case '=': case '+': return 187;
    case ',': case '<': return 188;
    case '-': case '_': return 189;
    case '.': case '>': return 190;
    case '/': case '?': return 191;
    case '`': case '~': return 192;
    case '[': case '{': return 219;
    case '\\': case '|': return 220;
    case ']': case '}': return 221;
    case '\'': case '"': return 222;
    default: return c;
  }
}

int32_t GlintKey::computeKeyCode() const {
  return isNamedKey ? namedKeyCode(code) : characterKeyCode(code, numpad);
}

int32_t GlintKey::keyCode() {
  if (cachedKeyCode != -1) return cachedKeyCode;
  const int32_t k = computeKeyCode();
  if (k != -1) cachedKeyCode = k;
  return k;
}

int32_t GlintKey::charCode() const {
  if (!isNamedKey) return code;
  switch (code) {
    case kDelete: return 127;
    case kBackspace: return 8;
    case kEnter: return 13;
    case kSpace: return 32;
    case kTab: return 9;
    case kEscape: return 27;
    default: return 0;
  }
}

}  // namespace tq
