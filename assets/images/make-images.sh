#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick: the periodical's logo (Image1.jpg, 581x239), the
# publisher's logo (Image2.jpg, 295x99), both baseline JFIF, and the 32x32 program icon in 256
# colours (corvane-archive.png). The checked-in files are this script's output; run it again only
# to change the artwork. Usage: assets/images/make-images.sh [output folder]
set -euo pipefail
out=${1:-$(dirname "$0")}
serif=/usr/share/fonts/truetype/liberation2/LiberationSerif-BoldItalic.ttf
serifPlain=/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf
sans=/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf
maroon='#800000'

# A corvid in flight, white on maroon: body, two raised wings, tail and beak as one outline.
bird='polygon 70,128 96,112 118,80 132,44 140,92 160,104 190,60 214,30 206,96 186,124 204,134 176,140 150,150 122,176 128,150 104,146 80,140 60,138'

convert -size 581x239 "xc:$maroon" \
  -fill none -stroke white -strokewidth 3 -draw 'rectangle 8,8 572,230' \
  -strokewidth 1 -draw 'rectangle 14,14 566,224' \
  -stroke none -fill white -draw "$bird" -draw 'circle 112,118 115,118' \
  -font "$serif" -pointsize 88 -fill white -annotate +232+136 'Corvane' \
  -fill none -stroke white -strokewidth 2 -draw 'line 236,160 552,160' -stroke none \
  -font "$sans" -pointsize 15 -fill white -kerning 2 -annotate +240+196 'THE PERIODICAL OF LETTERS' \
  -strip -interlace none -sampling-factor 2x2 -quality 92 "JPEG:$out/Image1.jpg"

convert -size 295x99 xc:white \
  -fill none -stroke "$maroon" -strokewidth 2 -draw 'rectangle 3,3 291,95' -stroke none \
  -fill "$maroon" -draw 'rectangle 14,16 80,82' \
  -font "$serif" -pointsize 58 -fill white -annotate +22+71 'C' \
  -font "$serif" -pointsize 38 -fill "$maroon" -annotate +92+52 'Corvane' \
  -font "$sans" -pointsize 15 -kerning 4 -annotate +94+78 'PRESS' \
  -strip -interlace none -sampling-factor 2x2 -quality 92 "JPEG:$out/Image2.jpg"

convert -size 32x32 xc:none \
  -fill "$maroon" -draw 'roundrectangle 0,0 31,31 5,5' \
  -font "$serifPlain" -pointsize 30 -fill white -gravity center -annotate +0+1 'C' \
  -colors 256 -strip "PNG8:$out/corvane-archive.png"
