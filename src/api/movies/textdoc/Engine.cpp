// Engine: the text engine's formats, font descriptions, tab stops and
// justifiers as a movie's code sees them, errors included.
#include "bodies/Engine.bodies.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/engine/EastAsianJustifier.h"
#include "api/glint/text/engine/ElementFormat.h"
#include "api/glint/text/engine/FontDescription.h"
#include "api/glint/text/engine/FontMetrics.h"
#include "api/glint/text/engine/SpaceJustifier.h"
#include "api/glint/text/engine/TabStop.h"
#include "api/glint/text/engine/TextJustifier.h"
#include "textdoc/tq/textdoc/Engine.h"
#include "textdoc/tq/textdoc/EngineFonts.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/objects/script_core.h"

#include <cmath>

namespace textdoc::impl {

using api::glint_text_engine::EastAsianJustifier;
using api::glint_text_engine::ElementFormat;
using api::glint_text_engine::FontDescription;
using api::glint_text_engine::FontMetrics;
using api::glint_text_engine::SpaceJustifier;
using api::glint_text_engine::TabStop;
using api::glint_text_engine::TextJustifier;
using tq_textdoc::Engine;
using tq_textdoc::EngineFonts;

namespace {

// Exercises the text engine's script objects and writes to the trace what they hold and which
// errors they throw. Engine_ctor is one straight sequence on shared locals: a format is altered,
// locked and then cloned, so a later trace depends on the steps above it. EngineFonts_ctor asks
// about fonts by name and measures them at one large size. Calls that may be refused go through
// traceEngineCaught, which lets the constructor run on; an unwrapped call that throws ends it, and
// the rest of the trace is lost.
template <class F>
void traceEngineCaught(pc::Frame& f, pc::StrLit what, F body) {
  // A body that throws nothing writes nothing, so a label with no "caught" line means the call was
  // accepted.
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
}

// Traces signs and comparisons instead of measurements, so the output stays the same for faces
// whose figures differ but keep these relations.
void traceMetrics(pc::Frame& f, pc::StrLit what, NN<ElementFormat> format) {
  NN<FontMetrics> m = f.deref(format.getFontMetrics());
  NN<api::glint_geom::Rectangle> box = f.deref(m.emBox());
  imports::trace(f, what, box.width() > 0, box.height() > 0, m.underlineOffset() > 0, m.subscriptScale() < 1,
                 m.lineGap() >= 0);
}

// A ByteArray holding the bytes (as a movie would after loading a file).
pc::ObjectHandle byteArrayOf(pc::Frame& f, const uint8_t* data, uint32_t length) {
  pc::ObjectHandle h{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))};
  // The bytes are written from C++ straight into the object's storage, with no script call for
  // each byte.
  tq::ByteArrayObject::asByteArray(pc::Value::ofObject(h.p).word())->bytes().write(data, length);
  return h;
}

}  // namespace

void Engine_ctor(pc::FrameOf<Engine>& f, NN<Engine> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<ElementFormat> format = f.construct<ElementFormat>();
  // Kept for the "fd locked" step below, which tries to write to the description after the format
  // has taken it.
  NN<FontDescription> fd = f.deref(format.fontDescription());
  imports::trace(f, "defaults"_s, format.fontSize(), format.color(), format.alpha(), format.textRotation(),
                 format.kerning(), format.locale(), format.ligatureLevel(), format.alignmentBaseline(),
                 fd.fontName(), fd.fontLookup(), fd.cffHinting(), fd.locked());

  // 2.0 and -1.0 lie on either side of the 0 to 1 range. The first answer is saved in a local
  // because the second call overwrites it before the trace.
  format.set_alpha(2.0);
  const double high = format.alpha();
  format.set_alpha(-1.0);
  imports::trace(f, "alpha"_s, high, format.alpha());
  // Not wrapped, so the setter has to take a NaN without throwing; the trace shows what it made of
  // it.
  format.set_fontSize(std::nan(""));
  imports::trace(f, "size"_s, format.fontSize());
  traceEngineCaught(f, "size -1"_s, [&] { format.set_fontSize(-1.0); });
  format.set_textRotation(f.str("rotate90"_s));
  format.set_ligatureLevel(f.str("exotic"_s));
  format.set_alignmentBaseline(f.str("useDominantBaseline"_s));
  // The size is read again after the attempt at -1, which shows whether a refused value leaves the
  // old one in place.
  imports::trace(f, "kept"_s, format.fontSize(), format.textRotation(), format.ligatureLevel());
  traceEngineCaught(f, "dominant"_s, [&] { format.set_dominantBaseline(f.str("useDominantBaseline"_s)); });
  // "On" has a capital on purpose: it checks that the words are matched by case.
  traceEngineCaught(f, "kerning"_s, [&] { format.set_kerning(f.str("On"_s)); });
  traceEngineCaught(f, "null"_s, [&] { format.set_digitCase(nullptr); });

  // The format locked its description; clones are unlocked copies.
  traceEngineCaught(f, "fd locked"_s, [&] { fd.set_fontName(nullptr); });
  // From here on a write to this format has to be wrapped; the metrics steps below build fresh
  // formats instead.
  format.set_locked(true);
  traceEngineCaught(f, "format locked"_s, [&] { format.set_locked(false); });
  traceEngineCaught(f, "locked alpha"_s, [&] { format.set_alpha(0.5); });
  NN<ElementFormat> copy = f.deref(format.clone());
  // The clone is taken after the lock, so the trace tells apart what is copied (rotation, alpha)
  // and what is not (the lock). The pointer comparison shows whether the clone has a description
  // of its own or shares the format's.
  imports::trace(f, "clone"_s, copy.locked(), copy.textRotation(), copy.alpha(),
                 f.deref(copy.fontDescription()).locked(), copy.fontDescription().p != format.fontDescription().p);
  // The empty handle passes a null description, and the odd word "sideways" stands in the last
  // argument.
  traceEngineCaught(f, "made"_s, [&] {
    f.construct<ElementFormat>(FontDescription{}, 10.0, 0u, 1.0, f.str("auto"_s), f.str("roman"_s),
                               f.str("roman"_s), 0.0, f.str("sideways"_s));
  });

  // Metrics: the device's sans face, then a name no device has (the
  // placeholder face).
  NN<ElementFormat> sans = f.construct<ElementFormat>(
      f.construct<FontDescription>(f.str("_sans"_s)), 20.0);
  traceMetrics(f, "metrics sans"_s, sans);
  NN<ElementFormat> none = f.construct<ElementFormat>(
      f.construct<FontDescription>(f.str("No Such Face"_s), f.str("bold"_s)), 20.0);
  traceMetrics(f, "metrics none"_s, none);
  auto fonts = f.classOf<FontDescription>();
  // "DejaVu Sans" is put to both queries, since one asks about device fonts and the other about
  // fonts registered with the movie. The third query passes a null weight and posture unwrapped,
  // so it has to answer, not throw.
  imports::trace(f, "compatible"_s,
                 fonts.isDeviceFontCompatible(f.str("DejaVu Sans"_s), f.str("normal"_s), f.str("normal"_s)),
                 fonts.isDeviceFontCompatible(f.str("No Such Face"_s), f.str("normal"_s), f.str("italic"_s)),
                 fonts.isFontCompatible(f.str(""_s), nullptr, nullptr),
                 fonts.isFontCompatible(f.str("DejaVu Sans"_s), f.str("normal"_s), f.str("normal"_s)));
  // The face name is unknown as well, so an error here means the weight word is checked even when
  // no font could match.
  traceEngineCaught(f, "weight"_s, [&] {
    fonts.isFontCompatible(f.str("x"_s), f.str("heavy"_s), f.str("normal"_s));
  });

  // Fonts made from bytes: a well-formed face, then bytes that are none.
  uint64_t faceLength = 0;
  // The call fills in faceLength, so it has to come before the length is used. Nothing here frees
  // the bytes.
  const uint8_t* face = tq::fonts::notDefFontBytes(&faceLength);
  pc::ObjectHandle faceBytes = byteArrayOf(f, face, uint32_t(faceLength));
  const uint8_t junk[] = {1, 2, 3, 4};
  NN<FontDescription> made = f.deref(fonts.createFromByteArray(f.str("Made Face"_s), faceBytes, f.str("normal"_s),
                                                                f.str("normal"_s)));
  // Unwrapped and with its result dropped: bytes that are no font must not throw here. The last
  // query in the next trace tells whether the name was registered all the same.
  fonts.createFromByteArray(f.str("Junk Face"_s), byteArrayOf(f, junk, 4), f.str("bold"_s), f.str("normal"_s));
  imports::trace(f, "made font"_s, made.fontName(), made.fontLookup(), made.fontWeight(), made.locked(),
                 fonts.isFontCompatible(f.str("Made Face"_s), f.str("normal"_s), f.str("normal"_s)),
                 fonts.isFontCompatible(f.str("Made Face"_s), f.str("bold"_s), f.str("normal"_s)),
                 fonts.isFontCompatible(f.str("Junk Face"_s), f.str("bold"_s), f.str("normal"_s)));
  // Same name and bytes but another weight, which shows whether a name can be taken twice when the
  // style differs.
  traceEngineCaught(f, "made again"_s, [&] {
    fonts.createFromByteArray(f.str("Made Face"_s), faceBytes, f.str("bold"_s), f.str("normal"_s));
  });
  // Uses a name not taken before, so an error can come from the null bytes and not from a clash of
  // names.
  traceEngineCaught(f, "made null"_s, [&] {
    fonts.createFromByteArray(f.str("Other"_s), pc::ObjectHandle{}, f.str("normal"_s), f.str("normal"_s));
  });
  traceMetrics(f, "metrics made"_s, f.construct<ElementFormat>(made, 30.0));

  // Tab stops and justifiers.
  NN<TabStop> tab = f.construct<TabStop>();
  imports::trace(f, "tab"_s, tab.alignment(), tab.position(), tab.decimalAlignmentToken());
  traceEngineCaught(f, "tab -1"_s, [&] { tab.set_position(-1.0); });
  traceEngineCaught(f, "tab align"_s, [&] { tab.set_alignment(f.str("middle"_s)); });
  NN<SpaceJustifier> space = f.construct<SpaceJustifier>();
  imports::trace(f, "space"_s, space.locale(), space.lineJustification(), space.minimumSpacing(),
                 space.optimumSpacing(), space.maximumSpacing());
  traceEngineCaught(f, "space min"_s, [&] { space.set_minimumSpacing(1.2); });
  // The maximum goes up to 3.0 before the optimum goes to 2.0, so the optimum lies below the
  // maximum when it is set. The other order could put it above the old maximum.
  space.set_maximumSpacing(3.0);
  space.set_optimumSpacing(2.0);
  // The clone is coerced to SpaceJustifier so that its spacings can be read; the copy should
  // report 2.0 and 3.0.
  NN<SpaceJustifier> spaceCopy = f.deref(f.coerce<SpaceJustifier>(pc::Value::ofObject(space.clone().p)));
  imports::trace(f, "space clone"_s, spaceCopy.optimumSpacing(), spaceCopy.maximumSpacing());
  traceEngineCaught(f, "locale"_s, [&] { space.setLocale(f.str("e"_s)); });
  auto justifiers = f.classOf<TextJustifier>();
  NN<TextJustifier> ja = f.deref(justifiers.getJustifierForLocale(f.str("ja-JP"_s)));
  NN<TextJustifier> upper = f.deref(justifiers.getJustifierForLocale(f.str("JA"_s)));
  // The two type tests differ: the first asks for the East Asian class, the second for the space
  // one. True for both means that "ja-JP" was recognised and the uppercase "JA" was not.
  imports::trace(f, "for locale"_s, f.is<EastAsianJustifier>(pc::Value::ofObject(ja.p)), ja.lineJustification(),
                 f.is<SpaceJustifier>(pc::Value::ofObject(upper.p)), upper.lineJustification());
  traceEngineCaught(f, "for e"_s, [&] { justifiers.getJustifierForLocale(f.str("e"_s)); });
  // Both arguments are ordinary words, so an error here is about constructing the base class
  // itself.
  traceEngineCaught(f, "abstract"_s, [&] { f.construct<TextJustifier>(f.str("en"_s), f.str("unjustified"_s)); });
  NN<EastAsianJustifier> east = f.construct<EastAsianJustifier>();
  east.set_justificationStyle(f.str("prioritizeLeastAdjustment"_s));
  imports::trace(f, "east"_s, east.locale(), east.lineJustification(), east.justificationStyle());
  // Last on purpose: it is reached once the unwrapped calls above have gone through.
  self.stop();
}

// Runs against the fonts the movie carries, so the answers depend on how "Movie Face" and "Cut
// Face" were embedded and not on the device.
void EngineFonts_ctor(pc::FrameOf<EngineFonts>& f, NN<EngineFonts> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto fonts = f.classOf<FontDescription>();
  imports::trace(f, "embedded"_s,
                 fonts.isFontCompatible(f.str("Movie Face"_s), f.str("normal"_s), f.str("normal"_s)),
                 fonts.isFontCompatible(f.str("Movie Face"_s), f.str("bold"_s), f.str("normal"_s)),
                 fonts.isFontCompatible(f.str("Cut Face"_s), f.str("normal"_s), f.str("normal"_s)));
  // Metrics in a font size of 2048 pixels: the font's own units.
  auto metricsOf = [&](pc::StrLit name, pc::StrLit weight) {
    // Units come through unscaled for a face with 2048 units to the em: an offset of 150 gives 150
    // * 2048 / 2048 = 150. In a face of 1000 units, 100 would trace as 204.8.
    NN<FontDescription> fd = f.construct<FontDescription>(f.str(name), f.str(weight), f.str("normal"_s),
                                                           f.str("embeddedCFF"_s));
    NN<FontMetrics> m = f.deref(f.construct<ElementFormat>(fd, 2048.0).getFontMetrics());
    imports::trace(f, "metrics"_s, f.str(name), f.str(weight), m.underlineOffset(), m.underlineThickness(),
                   m.strikethroughOffset(), m.lineGap());
  };
  metricsOf("Movie Face"_s, "normal"_s);
  metricsOf("Movie Face"_s, "bold"_s);  // the style fallback finds the face
  metricsOf("Cut Face"_s, "normal"_s);  // no font: the placeholder's
  metricsOf("Movie Face, Cut Face"_s, "normal"_s);
  // The name without a font comes first here, so the lookup has to go on to the second name to
  // find the face. The list above has the names the other way round, with a blank after the comma.
  metricsOf("Cut Face,Movie Face"_s, "normal"_s);
  uint64_t faceLength = 0;
  const uint8_t* face = tq::fonts::notDefFontBytes(&faceLength);
  // The bytes are a well-formed face, so an error can be put down to the name, which an embedded
  // font already holds, although the posture differs.
  traceEngineCaught(f, "made again"_s, [&] {
    fonts.createFromByteArray(f.str("Movie Face"_s), byteArrayOf(f, face, uint32_t(faceLength)), f.str("normal"_s),
                              f.str("italic"_s));
  });
  self.stop();
}

}  // namespace textdoc::impl
