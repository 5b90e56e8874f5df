#!/bin/sh
# gameassets on damaged lists and missing tools: each refused in one line
# that names the list's line (or the missing file or program), exit 1;
# a bad command line exit 2.
tool=$1 dir=$2 font=$3 worker=$4
rm -rf "$dir" && mkdir -p "$dir" || exit 1
fails=0
expect() {  # STATUS TEXT LIST-CONTENT [extra arguments]
  status=$1 text=$2 content=$3
  shift 3
  printf '%s\n' "$content" > "$dir/list.txt"
  "$tool" --list "$dir/list.txt" --out "$dir/out" --font "$font" --worker "$worker" "$@" > "$dir/said" 2>&1
  got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$dir/said" || [ "$(wc -l < "$dir/said")" -gt 3 ]; then
    echo "expected $status '$text' for: $content $*"; cat "$dir/said"; fails=1
  fi
}
expect 1 "list.txt line 2: bad picture line" "# c
picture A a_png 10 10 circle 000000"
expect 1 "list.txt line 1: a picture is 1 to 4096 pixels a side" "picture A a_png 0 10 plate 000000"
expect 1 "list.txt line 1: a picture is 1 to 4096 pixels a side" "picture A a_png 99999 10 plate 000000"
expect 1 "list.txt line 1: the drag-and-drop slot picture ImgD7 must be wider and taller than 80" "picture ImgD7 d7_png 220 80 label 7 f4d35e 333333"
expect 1 "list.txt line 1: the drag-and-drop slot picture ImgQuestion2 must be wider and taller than 80" "picture ImgQuestion2 q_png 80 220 label ? f4d35e 333333"
expect 1 "list.txt line 1: a number is out of range" "picture A a_png 99999999999999999999 10 plate 000000"
expect 1 "list.txt line 1: bad picture line" "picture A a_png 10 10 plate 0000zz"
expect 1 "list.txt line 1: unknown shape blob" "picture A a_png 10 10 drawn circle:000000:5,5,5 blob:000000:1,1"
expect 1 "list.txt line 1: wrong count of numbers in shape circle:000000:5,5" "picture A a_png 10 10 drawn circle:000000:5,5"
expect 1 "list.txt line 1: bad number in shape rect:000000:1,x,2,2" "picture A a_png 10 10 drawn rect:000000:1,x,2,2"
expect 1 "list.txt line 1: bad number in shape ring:000000:5,5,nan,1" "picture A a_png 10 10 drawn ring:000000:5,5,nan,1"
expect 1 "list.txt line 1: bad colour in shape rect:zz:1,1,2,2" "picture A a_png 10 10 drawn rect:zz:1,1,2,2"
expect 1 "list.txt line 1: bad shape star" "picture A a_png 10 10 drawn star"
expect 1 "list.txt line 1: wrong count of numbers in shape star:000000:5,5,5,2,2.5" "picture A a_png 10 10 drawn star:000000:5,5,5,2,2.5"
expect 1 "list.txt line 1: not an asset line" "picture A a_png 10 10 drawn"
expect 1 "list.txt line 1: too short" "sound A"
expect 1 "list.txt line 1: not an asset line" "shape A a_png 4 4"
expect 1 "list.txt line 1: unknown effect recipe hum" "sound A a_mp3 effect hum 0.5 1"
expect 1 "list.txt line 1: an effect lasts from one sample to 10 s" "sound A a_mp3 effect tone 3600 1"
expect 1 "list.txt line 2: a second asset of the file a.png" "picture A a_png 4 4 plate 000000
picture B a_png 4 4 plate 000000"
expect 1 "list.txt line 1: /nonexistent/espeak-ng failed" "sound A a_mp3 speak de eins" --espeak /nonexistent/espeak-ng
expect 1 "is not a TrueType font the engine reads" "picture A a_png 4 4 plate 000000" --font "$dir/said"
expect 1 "cannot read /nonexistent/w.qpv" "data V vecl_dat worker" --worker /nonexistent/w.qpv
"$tool" --list 2>/dev/null; [ $? -eq 2 ] || { echo "a missing value is not exit 2"; fails=1; }
"$tool" --bogus x 2>/dev/null; [ $? -eq 2 ] || { echo "an unknown option is not exit 2"; fails=1; }
exit $fails
