// The XML description of laid-out lines (line_dump.h).
#include "text/engine/line_dump.h"

#include <cstdio>

#include "text/engine/line_replay.h"

namespace tq::text::engine {

std::string dumpNumber(int32_t value) {
  const int64_t v = value;
  const uint64_t magnitude = uint64_t(v < 0 ? -v : v);
  // fraction / 2048 = fraction * 5^11 / 10^11: eleven digits, exactly.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s%llu.%011llu", v < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude >> 11),
                static_cast<unsigned long long>((magnitude & 2047) * 48828125ull));
  return buffer;
}

int32_t dumpRotation(int32_t code) { return code >= 1 && code <= 3 ? 360 - 90 * code : 0; }

void appendXmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
}

namespace {

struct EmbeddedName {
  std::string name;
  bool bold, italic;
};

void deleteEmbeddedName(void* p) { delete static_cast<EmbeddedName*>(p); }

// UTF-16 to UTF-8, at most `limit` bytes, never a character cut in two
// (an unpaired surrogate becomes U+FFFD).
std::string utf8Limited(const uint16_t* units, int32_t n, size_t limit) {
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    char bytes[4];
    size_t k;
    if (c < 0x80) bytes[0] = char(c), k = 1;
    else if (c < 0x800) bytes[0] = char(0xC0 | (c >> 6)), bytes[1] = char(0x80 | (c & 63)), k = 2;
    else if (c < 0x10000)
      bytes[0] = char(0xE0 | (c >> 12)), bytes[1] = char(0x80 | ((c >> 6) & 63)), bytes[2] = char(0x80 | (c & 63)), k = 3;
    else
      bytes[0] = char(0xF0 | (c >> 18)), bytes[1] = char(0x80 | ((c >> 12) & 63)),
      bytes[2] = char(0x80 | ((c >> 6) & 63)), bytes[3] = char(0x80 | (c & 63)), k = 4;
    if (out.size() + k > limit) break;
    out.append(bytes, k);
  }
  return out;
}

struct FirstFamily {
  fonts::FamilyNameListener listener{};
  DumpFontName* out;
  static int32_t take(fonts::FamilyNameListener* l, const uint16_t* name, int32_t length, int32_t bold, int32_t italic) {
    auto* self = reinterpret_cast<FirstFamily*>(l);
    self->out->name = utf8Limited(name, length, 99);
    self->out->bold = bold != 0;
    self->out->italic = italic != 0;
    return 0;  // the first name is the one
  }
};

}  // namespace

void nameEmbeddedFont(fonts::SfntFont* font, const std::string& name, bool bold, bool italic) {
  if (font) fonts::setUserData(font, new EmbeddedName{name, bold, italic}, &deleteEmbeddedName);
}

DumpFontName dumpFontName(fonts::SfntFont* font) {
  DumpFontName d;
  if (!font) return d;
  if (font->source && font->source->kind == 1) {
    FirstFamily f;
    f.listener.function = &FirstFamily::take;
    f.out = &d;
    fonts::EngineErrorCode error = 0;
    fonts::enumerateFamilyNames(&error, font, &f.listener);
    if (error) d = DumpFontName{};
    return d;
  }
  d.embedded = true;
  if (font->userDataDestructor == &deleteEmbeddedName) {
    const auto* e = static_cast<const EmbeddedName*>(font->userData);
    d.name = e->name.empty() ? "Builtin-Notdef" : e->name;
    d.bold = e->bold, d.italic = e->italic;
  } else {
    d.name = "Builtin-Notdef";
  }
  return d;
}

void LineDumpWriter::indent(int32_t depth) {
  for (int32_t i = 0; i < depth; ++i) out_ += "  ";
}
void LineDumpWriter::open(const char* tag, int32_t depth) {
  indent(depth);
  out_ += '<';
  out_ += tag;
  out_ += ">\n";
}
void LineDumpWriter::close(const char* tag, int32_t depth) {
  indent(depth);
  out_ += "</";
  out_ += tag;
  out_ += ">\n";
}
void LineDumpWriter::number(const char* name, int32_t value) {
  out_ += ' ';
  out_ += name;
  out_ += "='";
  out_ += dumpNumber(value);
  out_ += '\'';
}
void LineDumpWriter::integer(const char* name, int32_t value) {
  out_ += ' ';
  out_ += name;
  out_ += "='";
  out_ += std::to_string(value);
  out_ += '\'';
}
void LineDumpWriter::flag(const char* name, bool value) {
  out_ += ' ';
  out_ += name;
  out_ += value ? "='y'" : "='n'";
}
void LineDumpWriter::string(const char* name, std::string_view value) {
  out_ += ' ';
  out_ += name;
  out_ += "='";
  appendXmlEscaped(out_, value);
  out_ += '\'';
}
void LineDumpWriter::colour(const char* name, uint32_t argb) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "#%08X", argb);
  string(name, buffer);
}

namespace {

struct DumpReplay {
  LineRecordSink sink{};
  LineDumpWriter* w;
  ReplayOrigin at;
  int32_t depth;
  // The origin and rotation a record position is placed with, y written down.
  void position(int32_t x, int32_t y) {
    int32_t px, py;
    at.place(x, y, &px, &py);
    w->number("x", px);
    w->number("y", py == INT32_MIN ? INT32_MAX : -py);
  }
  static int32_t glyph(LineRecordSink* s, void* font, int32_t glyph, int32_t size, const uint64_t* caller, int32_t x,
                       int32_t y, int32_t rotation) {
    auto* self = reinterpret_cast<DumpReplay*>(s);
    LineDumpWriter& w = *self->w;
    w.indent(self->depth);
    w.out() += "<glyph";
    const DumpFontName name = dumpFontName(static_cast<fonts::SfntFont*>(font));
    w.flag("isEmbedded", name.embedded);
    w.string("fontName", name.name);
    w.flag("isBold", name.bold);
    w.flag("isItalic", name.italic);
    w.integer("gid", glyph);
    w.number("pointSize", size);
    self->position(x, y);
    w.integer("rotation", dumpRotation((self->at.rotation + rotation) & 3));
    w.colour("color", caller ? uint32_t(caller[1]) : 0);
    w.out() += "/>\n";
    return 0;
  }
  static int32_t graphic(LineRecordSink* s, int32_t, const uint64_t* caller, int32_t x, int32_t y, int32_t rotation) {
    auto* self = reinterpret_cast<DumpReplay*>(s);
    LineDumpWriter& w = *self->w;
    w.indent(self->depth);
    w.out() += "<graphic";
    const int32_t ordinal = caller ? int32_t(caller[0]) : -1;
    w.integer("child", ordinal >= 0 && w.graphics() ? w.graphics()->childIndexOf(ordinal) : -1);
    self->position(x, y);
    w.integer("rotation", dumpRotation((self->at.rotation + rotation) & 3));
    w.out() += "/>\n";
    return 0;
  }
  static int32_t groupBegin(LineRecordSink* s, int32_t, int32_t x, int32_t y, int32_t rotation, int32_t ascent,
                            int32_t descent) {
    auto* self = reinterpret_cast<DumpReplay*>(s);
    LineDumpWriter& w = *self->w;
    w.indent(self->depth);
    w.out() += "<embeddedRun";
    self->position(x, y);
    w.out() += ">\n";
    self->at.enter(x, y, rotation);
    w.indent(++self->depth);
    w.out() += "<line";
    w.number("ascent", ascent);
    w.number("descent", descent == INT32_MIN ? INT32_MAX : -descent);
    w.integer("rotation", dumpRotation(self->at.rotation));
    w.out() += ">\n";
    w.open("elements", ++self->depth);
    ++self->depth;
    return 0;
  }
  static int32_t groupEnd(LineRecordSink* s) {
    auto* self = reinterpret_cast<DumpReplay*>(s);
    LineDumpWriter& w = *self->w;
    if (self->at.depth == 0) return 0;  // an end without its begin
    w.close("elements", --self->depth);
    w.close("line", --self->depth);
    self->at.leave();
    w.close("embeddedRun", --self->depth);
    return 0;
  }
  static int32_t atom(LineRecordSink* s, int32_t left, int32_t centre, int32_t right, int32_t textLeft,
                      int32_t textRight, int32_t wordLeft, int32_t wordRight, int32_t) {
    auto* self = reinterpret_cast<DumpReplay*>(s);
    LineDumpWriter& w = *self->w;
    w.indent(self->depth);
    w.out() += "<cluster";
    w.number("xLeft", left);
    w.number("xCenter", centre);
    w.number("xRight", right);
    w.flag("cursorOnLeft", textLeft != 0);
    w.flag("cursorOnRight", textRight != 0);
    w.flag("wordBoundaryOnLeft", wordLeft != 0);
    w.flag("wordBoundaryOnRight", wordRight != 0);
    w.out() += "/>\n";
    return 0;
  }
};

}  // namespace

void LineDumpWriter::line(const LineRecord* record, const LineGeometry& g, int32_t depth) {
  indent(depth);
  out_ += "<line";
  number("ascent", g.baselines[6]);
  number("descent", g.baselines[7] == INT32_MIN ? INT32_MAX : -g.baselines[7]);
  integer("rotation", dumpRotation(g.lineRotation));
  out_ += ">\n";
  open("elements", depth + 1);
  {
    DumpReplay r;
    r.w = this;
    r.depth = depth + 2;
    r.at.rotation = g.lineRotation & 3;
    r.sink.glyph = DumpReplay::glyph;
    r.sink.graphic = DumpReplay::graphic;
    r.sink.groupBegin = DumpReplay::groupBegin;
    r.sink.groupEnd = DumpReplay::groupEnd;
    replayLineRecord(record, &r.sink);
    // A record whose groups do not close (none the engine writes) still
    // gives well-formed text.
    while (r.at.depth > 0) DumpReplay::groupEnd(&r.sink);
  }
  close("elements", depth + 1);
  open("clusters", depth + 1);
  {
    DumpReplay r;
    r.w = this;
    r.depth = depth + 2;
    r.sink.atom = DumpReplay::atom;
    replayLineRecord(record, &r.sink);
  }
  close("clusters", depth + 1);
  close("line", depth);
}

}  // namespace tq::text::engine
