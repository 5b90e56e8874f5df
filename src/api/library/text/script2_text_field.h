// The older engine's TextField class (native class 104), served through
// the native class table over the field's own RichEdit:
//   0        construction: a plain object becomes a text field (kind 2)
//            with the 30 properties on itself (getter 2k + 1, setter
//            2k + 2 of the k-th name) and "_listeners" holding itself;
//   1..60    the properties: scroll, maxscroll, borderColor,
//            backgroundColor, textColor, tabIndex, autoSize, text, type,
//            htmlText, variable, hscroll, maxhscroll, maxChars, embedFonts,
//            html, border, background, wordWrap, password, multiline,
//            selectable, length, bottomScroll, textWidth, textHeight,
//            restrict, condenseWhite, mouseWheelEnabled, styleSheet;
//   100..107 replaceSel, getTextFormat, setTextFormat, (103 not served),
//            getNewTextFormat, setNewTextFormat, getDepth, replaceText;
//   300..307 gridFitType, antiAliasType, thickness, sharpness.
// A field placed by a movie's timeline gets its object through the clip
// tree (named children of clips answer it), made with this construction.
// Not done yet: createTextField (200), the device font list (201),
// removeTextField (103) and the filters (308, 309).
#pragma once

#include <cstdint>

namespace api::natives {

inline constexpr uint32_t kScript2TextFieldClass = 104;
inline constexpr uint8_t kScript2TextFieldKind = 2;

// Serves class 104 (for the whole process; more calls change nothing).
void installScript2TextField();

}  // namespace api::natives
