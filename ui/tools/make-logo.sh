#!/usr/bin/env bash
# Draws the window's logo (shield + wordmark) with ImageMagick.
# Output: 480x259, 8-bit RGBA, no timestamps, so re-running gives the same bytes.
set -euo pipefail
out="${1:-$(dirname "$0")/../src/assets/orvalia-logo.png}"

convert -size 480x259 xc:none \
  -fill '#c8102e' \
  -draw "path 'M 92,22 L 166,48 L 166,128 C 166,184 134,214 92,238 C 50,214 18,184 18,128 L 18,48 Z'" \
  -fill '#ffffff' \
  -draw "path 'M 92,44 L 146,63 L 146,128 C 146,170 122,194 92,214 C 62,194 38,170 38,128 L 38,63 Z'" \
  -fill '#c8102e' \
  -draw "path 'M 62,126 L 78,110 L 90,124 L 124,86 L 140,102 L 90,156 Z'" \
  -font DejaVu-Sans-Bold -pointsize 68 -fill '#1c2430' \
  -annotate +188+128 'Orvalia' \
  -font DejaVu-Sans-Bold -pointsize 40 -kerning 2 -fill '#5f6b7a' \
  -annotate +192+182 'Security' \
  -strip -define png:exclude-chunks=date,time,tIME \
  -depth 8 "PNG32:$out"
