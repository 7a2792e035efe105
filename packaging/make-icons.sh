#!/usr/bin/env bash
# Draws the program icon for the desktop's icon theme (hicolor) at the sizes a desktop asks for,
# with ImageMagick, after the 32x32 window icon (assets/images/make-images.sh): a maroon rounded
# square with a white serif "C". The checked-in icons/ folder is this script's output; the 32x32
# size is installed from assets/images itself. Usage: packaging/make-icons.sh [output folder]
set -euo pipefail
out=${1:-$(dirname "$0")/icons}
serif=/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf
maroon='#800000'
mkdir -p "$out"
for size in 16 22 24 48 64 128 256; do
  last=$((size - 1))
  radius=$(( (size * 5 + 16) / 32 ))
  point=$(( (size * 30 + 16) / 32 ))
  shift=$(( (size + 16) / 32 ))
  convert -size "${size}x${size}" xc:none \
    -fill "$maroon" -draw "roundrectangle 0,0 $last,$last $radius,$radius" \
    -font "$serif" -pointsize "$point" -fill white -gravity center -annotate "+0+$shift" 'C' \
    -strip "PNG32:$out/corvane-archive-$size.png"
done
