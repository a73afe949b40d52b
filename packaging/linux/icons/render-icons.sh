#!/bin/sh
# Renders the application icon's PNG sizes from its SVG into the hicolor
# layout beside it. Run by hand after changing the SVG (needs rsvg-convert,
# Debian package librsvg2-bin); the PNGs are committed, the build does not
# render them.
set -eu
cd "$(dirname "$0")/hicolor"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" scalable/apps/n64driver.svg -o "${size}x${size}/apps/n64driver.png"
done
