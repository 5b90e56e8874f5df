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
//   100..107 replaceSel, getTextFormat, setTextFormat, removeTextField
//            (only fields at script depths: from 16384 to below 0x104000
//            under a root movie below version 9, else below 0x7EFFFFF0),
//            getNewTextFormat, setNewTextFormat, getDepth, replaceText;
//   200      createTextField on a clip (name, depth, x, y, width, height;
//            the name a string): the clip movie's script field (character
//            65529) at the script depth, replacing what is there, at
//            (x, y) pixels with a width x height box, dynamic; the field's
//            object is the answer for movies of version 8 and later;
//   201      the device font list: the platform's family names (none
//            hidden, unless the configuration keeps them from the running
//            code) in a new array, then that array's own sortOn("fontName");
//   300..307 gridFitType, antiAliasType, thickness, sharpness;
//   308, 309 the field's filters (copies, as a clip's are).
// A field placed by a movie's timeline gets its object through the clip
// tree (named children of clips answer it), made with this construction.
// The display list has no device-font switch: createTextField and
// embedFonts set none (device fonts are always used when no outlines are).
#pragma once

#include <cstdint>

namespace api::natives {

inline constexpr uint32_t kScript2TextFieldClass = 104;
inline constexpr uint8_t kScript2TextFieldKind = 2;

// Serves class 104 (for the whole process; more calls change nothing).
void installScript2TextField();

}  // namespace api::natives
