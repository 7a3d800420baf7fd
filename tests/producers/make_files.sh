#!/usr/bin/env bash
# Makes one small file of each kind that the common producers write (ghostscript's TIFF devices,
# ImageMagick, Pillow and the libtiff tools) into OUT_DIR, and lists them in OUT_DIR/cases.txt,
# a line a file: "NAME EXPECT", where EXPECT is
#   same     the page is black and white only: it must encode to the code string of the page
#            as PBM (page.pbm, or gs-page.pbm for ghostscript's renderings);
#   reduced  grey or colour: encode must say the reduction ("reduced": true in --json);
#   as:REF   black and white, and must encode to the code string of REF (a PBM).
# A producer that is not installed is skipped, and said in OUT_DIR/skipped.txt.
#   tests/producers/make_files.sh OUT_DIR SAMPLE_PAGE_TOOL
set -uo pipefail
out="$1"
sample_page="$2"
mkdir -p "$out"
cd "$out" || exit 1
: >cases.txt
: >skipped.txt
have() { command -v "$1" >/dev/null 2>&1; }
case_of() { [ -s "$1" ] && echo "$1 $2" >>cases.txt; }
skip() { echo "$1" >>skipped.txt; }

# The page: a document page cut to a small size, so that every file stays small.
"$sample_page" . >/dev/null || exit 1
im=""
if [ -x /usr/bin/convert ]; then im=/usr/bin/convert; elif have convert; then im=convert; fi

if [ -n "$im" ]; then
  "$im" page.pbm -crop 400x300+200+300 +repage page.pbm.tmp.pbm && mv page.pbm.tmp.pbm page.pbm
  # ImageMagick: bi-level pages in every TIFF compression and sample depth, palette, tiles and
  # big-endian byte order; PNG of 8 bits and as a palette; a grey ramp and a JPEG.
  "$im" page.pbm -compress Group4 im-g4.tif && case_of im-g4.tif same
  "$im" page.pbm -compress LZW im-lzw1.tif && case_of im-lzw1.tif same
  "$im" page.pbm -depth 8 -type Grayscale -compress LZW im-lzw8.tif && case_of im-lzw8.tif same
  "$im" page.pbm -depth 8 -type Grayscale -compress Zip im-zip8.tif && case_of im-zip8.tif same
  "$im" page.pbm -depth 16 -type Grayscale im-16.tif && case_of im-16.tif same
  "$im" page.pbm -depth 8 -type Palette im-palette.tif && case_of im-palette.tif same
  "$im" page.pbm -depth 8 -type TrueColor im-rgb.tif && case_of im-rgb.tif same
  "$im" page.pbm -depth 8 -type Grayscale -define tiff:tile-geometry=64x64 im-tiles.tif &&
    case_of im-tiles.tif same
  "$im" page.pbm -depth 8 -type Grayscale -define tiff:endian=msb im-mm.tif && case_of im-mm.tif same
  "$im" page.pbm -depth 8 -type Grayscale im-8.png && case_of im-8.png same
  "$im" page.pbm -type Palette PNG8:im-palette.png && case_of im-palette.png same
  "$im" page.pbm -depth 8 -type Grayscale im-8.pgm && case_of im-8.pgm same
  "$im" -size 64x200 gradient: -depth 8 im-ramp.tif && case_of im-ramp.tif reduced
  "$im" page.pbm -depth 8 -type Grayscale -compress JPEG -quality 90 im-jpeg.tif &&
    case_of im-jpeg.tif reduced
else
  skip imagemagick
  # Without ImageMagick the page stays whole; the other producers still run.
fi

if have gs; then
  # Ghostscript: a page of bars and a rule drawn without anti-aliasing, through each TIFF device;
  # its own PBM rendering is the page they are compared with.
  cat >page.ps <<'PS'
%!PS
<< /PageSize [144 108] >> setpagedevice
0 setgray 10 10 moveto 100 0 rlineto 0 6 rlineto -100 0 rlineto closepath fill
20 30 moveto 2 0 rlineto 0 60 rlineto -2 0 rlineto closepath fill
40 40 50 50 rectfill 1 setgray 50 50 20 20 rectfill
showpage
PS
  gso=(-q -dNOPAUSE -dBATCH -dSAFER -r100 -dTextAlphaBits=1 -dGraphicsAlphaBits=1)
  gs "${gso[@]}" -sDEVICE=pbmraw -o gs-page.pbm page.ps
  for device in tiffg4 tiffg3 tiffcrle tiffpack tifflzw tiffgray tiff24nc tiffscaled4 tiffsep; do
    gs "${gso[@]}" -sDEVICE="$device" -o "gs-$device.tif" page.ps 2>/dev/null &&
      case_of "gs-$device.tif" same-gs
  done
  gs "${gso[@]}" -dTextAlphaBits=4 -sDEVICE=tiffgray -o gs-grey.tif page.ps 2>/dev/null
  cat >grey.ps <<'PS'
%!PS
<< /PageSize [72 72] >> setpagedevice
0 1 9 { dup 10 div setgray 7 mul 0 7 72 rectfill } for showpage
PS
  gs "${gso[@]}" -sDEVICE=tiffgray -o gs-ramp.tif grey.ps && case_of gs-ramp.tif reduced
  gs "${gso[@]}" -sDEVICE=tiff24nc -o gs-ramp24.tif grey.ps && case_of gs-ramp24.tif reduced
else
  skip ghostscript
fi

if have tiffcp; then
  # The libtiff tools: every compression tiffcp writes, tiles, the other fill order, planar
  # samples and a page stored bottom-up (Orientation 3) that must come out upright.
  pnmtotiff_ok=0
  if [ -n "$im" ]; then
    "$im" page.pbm -depth 8 -type Grayscale -compress None lt-src8.tif && pnmtotiff_ok=1
    "$im" page.pbm -compress None lt-src1.tif
    "$im" page.pbm -depth 8 -type TrueColor -compress None lt-srcrgb.tif
  fi
  if [ "$pnmtotiff_ok" = 1 ]; then
    for c in none lzw zip packbits lzma zstd; do
      tiffcp -c "$c" lt-src8.tif "lt-$c.tif" 2>/dev/null && case_of "lt-$c.tif" same
    done
    for c in g3 g4; do tiffcp -c "$c" lt-src1.tif "lt-$c.tif" 2>/dev/null && case_of "lt-$c.tif" same; done
    tiffcp -c jpeg lt-src8.tif lt-jpeg.tif 2>/dev/null && case_of lt-jpeg.tif reduced
    tiffcp -t -w 64 -l 64 lt-src8.tif lt-tiles.tif && case_of lt-tiles.tif same
    tiffcp -L lt-src1.tif lt-lsb2msb.tif && case_of lt-lsb2msb.tif same
    tiffcp -p separate lt-srcrgb.tif lt-planar.tif && case_of lt-planar.tif same
    # Orientation 3: the rows stored turned half round, so that the page shown is page.pbm.
    "$im" page.pbm -rotate 180 -compress Group4 lt-o3.tif && tiffset -s 274 3 lt-o3.tif &&
      case_of lt-o3.tif same
    # Every other orientation, against ImageMagick's own turning of the page upright.
    for o in 2 4 5 6 7 8; do
      tiffcp -c g4 lt-src1.tif "lt-o$o.tif" && tiffset -s 274 "$o" "lt-o$o.tif" &&
        "$im" "lt-o$o.tif" -auto-orient "upright-o$o.pbm" && case_of "lt-o$o.tif" "as:upright-o$o.pbm"
    done
  else
    skip libtiff-tools
  fi
else
  skip libtiff-tools
fi

py=""
for p in /usr/bin/python3 python3; do
  if "$p" -c "import PIL" 2>/dev/null; then py="$p"; break; fi
done
if [ -n "$py" ] && [ -n "$im" ]; then
  # Pillow: the page in every TIFF compression Pillow writes and in its PNG modes.
  "$py" - <<'PY' >>cases.txt
from PIL import Image
page = Image.open("page.pbm").convert("1")
for c in ["raw", "tiff_lzw", "tiff_adobe_deflate", "packbits", "group4", "tiff_ccitt", "group3"]:
    name = "pil-" + c + ".tif"
    try:
        page.save(name, compression=c)
        print(name, "same")
    except Exception:
        pass
for mode in ["L", "P", "RGB", "RGBA", "LA"]:
    name = "pil-" + mode + ".png"
    page.convert("L").convert(mode).save(name)
    print(name, "same")
# Pillow keeps L's 0 to 255 in a 16-bit PNG: its white is a light grey of 65536 levels.
page.convert("L").convert("I;16").save("pil-I16.png")
print("pil-I16.png reduced")
for c in ["raw", "tiff_lzw", "tiff_adobe_deflate"]:
    name = "pil-L-" + c + ".tif"
    page.convert("L").save(name, compression=c)
    print(name, "same")
ramp = Image.linear_gradient("L").resize((64, 64))
ramp.save("pil-ramp.png")
print("pil-ramp.png reduced")
page.convert("L").save("pil-jpeg.tif", compression="jpeg")
print("pil-jpeg.tif reduced")
PY
else
  skip pillow
fi
exit 0
