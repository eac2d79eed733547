#!/usr/bin/env bash
# Renders the pictures of both programs from resources/src/*.svg into
# resources/*.png. The PNG files are committed, so the build does not need
# this script; run it after changing an SVG source. Needs rsvg-convert
# (Debian librsvg2-bin) and the Liberation fonts for the logo's lettering.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# picture  source  width  height
while read -r name source width height; do
  [ -z "$name" ] && continue
  rsvg-convert --width "$width" --height "$height" --format png \
      --output "$here/$name.png" "$here/src/$source.svg"
  echo "$name.png ${width}x${height}"
done <<'TABLE'
icon                   icon                   140 140
app_icon               icon                    64  64
applogo                applogo                424  60
lock_icon              lock_icon               40  40
savings_icon           savings_icon            40  40
browsing_icon          browsing_icon           40  40
small_lock_icon_button small_lock_icon_button  16  16
quit_icon_button       quit_icon_button        16  16
check_icon_active      check_icon_active       56  56
check_icon_inactive    check_icon_inactive     56  56
update_arrow           update_arrow            22  22
settings_button        settings_button         20  20
question_button        question_button         20  20
information_button     information_button      20  20
close_window_button    close_window_button     16  16
check_box_checked      check_box_checked       18  18
check_box_unchecked    check_box_unchecked     18  18
us_icon                us_icon                 25  25
uk_icon                uk_icon                 25  25
TABLE

# The Windows programs' icon: one .ico holding PNG images of the usual sizes
# (the form Windows Vista and later read).
ico_dir=$(mktemp -d)
trap 'rm -rf "$ico_dir"' EXIT
for size in 16 24 32 48 64 256; do
  rsvg-convert --width "$size" --height "$size" --format png \
      --output "$ico_dir/$size.png" "$here/src/icon.svg"
done
python3 - "$ico_dir" "$here/windows/norvane.ico" <<'PY'
import struct, sys
folder, target = sys.argv[1], sys.argv[2]
sizes = [16, 24, 32, 48, 64, 256]
images = [open(f"{folder}/{s}.png", "rb").read() for s in sizes]
offset = 6 + 16 * len(images)
out = struct.pack("<HHH", 0, 1, len(images))
for size, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(target, "wb").write(out + b"".join(images))
PY
echo "windows/norvane.ico"
