#!/usr/bin/env bash
# Regenerates the program's icons in icons/ from icons/icon.svg:
#   32x32.png (opaque: it is also the compiled-in window and tray icon), 128x128.png,
#   128x128@2x.png, icon.ico (PNG images of 32, 16, 24, 48, 64 and 256 pixels, in that
#   order) and icon.icns.
# Needs gdk-pixbuf-thumbnailer (renders SVG through gdk-pixbuf's SVG loader), ImageMagick's
# convert and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/icons"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Renders the SVG at a size into a PNG without time stamps, so a re-run changes nothing.
render() {
  gdk-pixbuf-thumbnailer -s "$1" "$icons/icon.svg" "$tmp/raw-$1.png"
  convert "$tmp/raw-$1.png" -resize "$1x$1!" -strip PNG32:"$2"
}

for size in 16 24 32 48 64 128 256 512 1024; do render "$size" "$tmp/$size.png"; done

# The small icon sits on its own background colour so that every pixel is opaque.
convert "$tmp/32.png" -background '#0b1633' -alpha remove -alpha on -strip PNG32:"$icons/32x32.png"
cp "$tmp/128.png" "$icons/128x128.png"
cp "$tmp/256.png" "$icons/128x128@2x.png"

python3 - "$tmp" "$icons" <<'PY'
import struct, sys
tmp, icons = sys.argv[1], sys.argv[2]
def png(size):
    with open(f"{tmp}/{size}.png", "rb") as f:
        return f.read()

# ICO: a directory of PNG images (an image of 256 pixels is written as 0 in the directory).
sizes = [32, 16, 24, 48, 64, 256]
images = [png(s) for s in sizes]
offset = 6 + 16 * len(sizes)
out = struct.pack("<HHH", 0, 1, len(sizes))
for s, data in zip(sizes, images):
    d = 0 if s >= 256 else s
    out += struct.pack("<BBBBHHII", d, d, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(f"{icons}/icon.ico", "wb") as f:
    f.write(out + b"".join(images))

# ICNS: PNG-compressed entries by their type codes.
entries = [(b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic13", 256), (b"ic08", 256), (b"ic14", 512),
           (b"ic09", 512), (b"ic10", 1024)]
body = b"".join(t + struct.pack(">I", 8 + len(png(s))) + png(s) for t, s in entries)
with open(f"{icons}/icon.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
echo "icons written to $icons"
