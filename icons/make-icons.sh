#!/usr/bin/env bash
# Draws the application mark (a red shield with a white alarm sign) and writes the icon sizes
# and the Windows icon.ico.
# Needs ImageMagick's convert and icoutils' icotool. Run from anywhere; the files land next to
# this script.
set -euo pipefail
cd "$(dirname "$0")"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

convert -size 512x512 xc:none \
  -fill '#b3121f' -stroke '#7a0b14' -strokewidth 14 \
  -draw "path 'M 256,28 L 452,96 C 452,300 372,420 256,488 C 140,420 60,300 60,96 Z'" \
  -fill '#e02433' -stroke none \
  -draw "path 'M 256,64 L 420,120 C 418,296 350,398 256,452 Z'" \
  -fill white -stroke none \
  -draw "roundrectangle 226,130 286,310 26,26" \
  -draw "circle 256,372 256,336" \
  -strip "$master"

convert "$master" -resize 32x32 -depth 8 -strip 32x32.png
convert "$master" -resize 128x128 -depth 8 -strip 128x128.png
convert "$master" -resize 256x256 -depth 8 -strip 128x128@2x.png
convert "$master" -resize 256x256 -depth 8 -strip icon.png

# The Windows icon: six sizes, each stored as a 32-bit RGBA PNG inside the .ico.
ico_dir=$(mktemp -d)
trap 'rm -f "$master"; rm -rf "$ico_dir"' EXIT
raw_args=()
for size in 16 24 32 48 64 256; do
  convert "$master" -resize "${size}x${size}" -depth 8 -strip "PNG32:$ico_dir/$size.png"
  raw_args+=("--raw=$ico_dir/$size.png")
done
icotool -c -o icon.ico "${raw_args[@]}"
