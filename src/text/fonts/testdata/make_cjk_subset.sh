#!/bin/sh
# Made once; CI does not run this. Builds cjk_subset.ttc, a two-face
# collection of CID-keyed CFF fonts cut from the Noto Sans CJK collection
# (fonts-noto-cjk, SIL Open Font License 1.1: see OFL.txt) with fonttools's
# subsetter (python3-fonttools). Faces 0 and 1 of the source (Japanese and
# Korean defaults) keep ASCII, some kana, hangul and hanzi, their metrics and
# the CID-keyed top dictionary (ROS, FDArray, FDSelect); hinting is kept so
# the private dictionaries and blue zones come through.
set -eu
src=${1:-/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# ASCII, Latin-1 signs, CJK punctuation, hiragana and katakana samples,
# hangul syllables, common hanzi/kanji, fullwidth forms.
unicodes="U+0020-007E,U+00A9,U+00B7,U+3001-3003,U+300C-300D,U+3042-3093:7,\
U+30A2-30F3:5,U+AC00,U+AC01,U+B098,U+B2E4,U+D55C,U+4E00,U+4E09,U+4E2D,U+4EBA,\
U+5927,U+5B57,U+65E5,U+6587,U+672C,U+6C34,U+706B,U+7530,U+9F8D,U+FF01,U+FF10-FF12"
# fonttools wants plain ranges; expand the stepped ones.
list=$(/usr/bin/python3 - "$unicodes" <<'PY'
import sys
out = []
for part in sys.argv[1].split(","):
    step = 1
    if ":" in part:
        part, s = part.split(":")
        step = int(s)
    lo, _, hi = part[2:].partition("-")
    lo = int(lo, 16); hi = int(hi, 16) if hi else lo
    out += ["U+%04X" % c for c in range(lo, hi + 1, step)]
print(",".join(out))
PY
)
for n in 0 1; do
  /usr/bin/python3 -m fontTools.subset "$src" --font-number=$n --unicodes="$list" \
    --layout-features='' --name-IDs='*' --name-languages='*' --notdef-outline \
    --output-file="$tmp/face$n.otf"
done
/usr/bin/python3 - "$tmp/face0.otf" "$tmp/face1.otf" "$here/cjk_subset.ttc" <<'PY'
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection
fonts = [TTFont(p) for p in sys.argv[1:3]]
for f in fonts:
    top = f["CFF "].cff.topDictIndex[0]
    assert hasattr(top, "ROS") and hasattr(top, "FDArray") and hasattr(top, "FDSelect"), "not CID-keyed"
c = TTCollection()
c.fonts = fonts
c.save(sys.argv[3], shareTables=True)
PY
