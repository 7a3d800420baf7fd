#!/usr/bin/env bash
# Makes a varied set of pages the way real producers make them, for the size recovery tests and
# benchmark: ghostscript (bi-level and anti-aliased grey renderings of a text document on the
# common papers at 100 to 600 dpi, and G4 TIFF), ImageMagick (photograph-like pictures, grey from
# colour, dithered and halftoned pages, a noisy "scan"), Pillow (text and shapes drawn in colour,
# turned grey or dithered) and the libtiff tools (tiff2bw, tiffdither), at common and odd widths.
#
#   tests/abic/make_producer_pages.sh OUT_DIR [big]
#
# With "big" the set also holds the grey documents of every producer and container below and
# pages of 600 and 1200 dpi (a grey A4 of 4958 x 7017 and a bi-level Letter of 10200 x 13200),
# which optimised builds without sanitizers test: under the sanitizers their searches would take
# CI's whole time.
#
# Writes OUT_DIR/<name>.pbm (bi-level, 1 = black) and OUT_DIR/<name>.pgm (grey) and
# OUT_DIR/pages.txt, one line a page: "<file> <kind>" with kind bilevel or grey. A producer that
# is missing is skipped with a line on stderr; with none of them the folder gets no pages.txt.
set -euo pipefail
out="${1:?usage: make_producer_pages.sh OUT_DIR [big]}"
big="${2:-}"
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
mkdir -p "$out"
cd "$out"
# Made already by this script as it is, with the same set: nothing to do.
if [ -s pages.txt ] && [ pages.txt -nt "$script" ] && [ "$(cat pages.set 2>/dev/null)" = "set:$big" ]; then
  exit 0
fi
rm -f pages.txt
echo "set:$big" >pages.set
list="pages.txt.part"
: >"$list"

have() { command -v "$1" >/dev/null 2>&1; }
im=""
for c in convert-im6.q16 magick convert; do
  if have "$c"; then
    im="$c"
    break
  fi
done
py=""
for p in /usr/bin/python3 python3; do
  if have "$p" && "$p" -c 'import PIL' 2>/dev/null; then
    py="$p"
    break
  fi
done

add() { echo "$1 $2" >>"$list"; }

# A text document in PostScript: a title, paragraphs of words in two fonts, a rule and a box,
# laid out on whatever page the device has. $1 seeds the words.
document() {
  cat <<PS
%!PS
/seed $1 def
/rand31 { seed 1103515245 mul 12345 add 2147483647 and /seed exch def seed } def
/words [(the) (size) (of) (a) (page) (is) (not) (in) (its) (data) (adaptive) (coding) (bi-level)
        (image) (context) (template) (seven) (pixels) (row) (above) (decoder) (archive) (scan)
        (Letter) (fax) (resolution) (grey) (levels) (proof) (encoder) (bytes) (width) (height)] def
clippath pathbbox /top exch def /right exch def /bottom exch def /left exch def
/margin 54 def
/Helvetica-Bold findfont 20 scalefont setfont
left margin add top margin sub 20 sub moveto (Report on size recovery) show
1.5 setlinewidth
left margin add top margin sub 30 sub moveto right margin sub top margin sub 30 sub lineto stroke
/y top margin sub 56 sub def
/Times-Roman findfont 11 scalefont setfont
{
  y bottom margin add lt { exit } if
  left margin add y moveto
  {
    words rand31 words length mod get
    dup stringwidth pop currentpoint pop add right margin sub gt { pop exit } if
    show ( ) show
  } loop
  /y y 14 sub def
  rand31 7 mod 0 eq { /y y 10 sub def } if
  rand31 23 mod 0 eq y bottom margin add 80 add gt and {
    0.8 setlinewidth
    left margin add 20 add y 50 sub 160 50 rectstroke
    /Helvetica findfont 9 scalefont setfont
    left margin add 28 add y 30 sub moveto (Figure: a box drawn on the page) show
    /Times-Roman findfont 11 scalefont setfont
    /y y 64 sub def
  } if
} loop
showpage
PS
}

# The same document with grey in it: a 16-step grey ramp, grey boxes of several levels and rules,
# laid out on whatever page the device has; rendered anti-aliased, it is grey all over.
grey_document() {
  cat <<PS
%!PS
/seed $1 def
/rand31 { seed 1103515245 mul 12345 add 2147483647 and /seed exch def seed } def
/words [(the) (size) (of) (a) (page) (is) (not) (in) (its) (data) (adaptive) (coding) (grey)
        (image) (context) (template) (seven) (pixels) (row) (above) (levels) (ramp)] def
clippath pathbbox /top exch def /right exch def /bottom exch def /left exch def
/margin 54 def
/Helvetica-Bold findfont 20 scalefont setfont
left margin add top margin sub 20 sub moveto (Grey levels on a page) show
0 1 15 { /i exch def i 15 div setgray
  left margin add i 28 mul add top margin sub 70 sub 28 30 rectfill } for
0.5 setgray left margin add top margin sub 130 sub 200 40 rectfill
0.85 setgray left margin add 260 add top margin sub 130 sub 200 40 rectfill
0 setgray 1.5 setlinewidth
left margin add top margin sub 140 sub moveto right margin sub top margin sub 140 sub lineto stroke
/y top margin sub 160 sub def
/Times-Roman findfont 11 scalefont setfont
{
  y bottom margin add lt { exit } if
  left margin add y moveto
  { words rand31 words length mod get
    dup stringwidth pop currentpoint pop add right margin sub gt { pop exit } if
    show ( ) show } loop
  /y y 14 sub def
  rand31 11 mod 0 eq y bottom margin add 80 add gt and {
    rand31 5 mod 0.15 mul 0.2 add setgray left margin add 20 add y 50 sub 160 50 rectfill
    0 setgray /y y 64 sub def } if
} loop
showpage
PS
}

if have gs; then
  n=0
  # Bi-level renderings (pbmraw), including the papers at ghostscript's own widths in points.
  for page_size in a4:100 a4:200 a4:300 a4:600 letter:150 letter:300 letter:400 a5:200 a5:300 legal:200 \
    b4:100 a3:150 letter:240 a4:240; do
    paper="${page_size%%:*}"
    dpi="${page_size##*:}"
    n=$((n + 1))
    document "$n" >doc.ps
    gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE="$paper" -dFIXEDMEDIA -r"$dpi" -sDEVICE=pbmraw \
      -sOutputFile="gs-$paper-$dpi.pbm" doc.ps
    add "gs-$paper-$dpi.pbm" bilevel
  done
  # Anti-aliased grey renderings (pgmraw), mostly white with grey edges on the text.
  for page_size in a4:100 a4:150 a4:200 a4:300 a4:600 letter:100 letter:200 letter:300 a5:150 a5:400 \
    legal:150 b4:100 a3:100; do
    paper="${page_size%%:*}"
    dpi="${page_size##*:}"
    n=$((n + 1))
    document "$n" >doc.ps
    gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE="$paper" -dFIXEDMEDIA -r"$dpi" -sDEVICE=pgmraw \
      -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile="gsgrey-$paper-$dpi.pgm" doc.ps
    add "gsgrey-$paper-$dpi.pgm" grey
  done
  # G4 TIFF straight from ghostscript, read back through ImageMagick.
  if [ -n "$im" ]; then
    for page_size in a4:200 letter:300 a4:400; do
      paper="${page_size%%:*}"
      dpi="${page_size##*:}"
      n=$((n + 1))
      document "$n" >doc.ps
      gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE="$paper" -dFIXEDMEDIA -r"$dpi" -sDEVICE=tiffg4 \
        -sOutputFile="g4-$paper-$dpi.tif" doc.ps
      "$im" "g4-$paper-$dpi.tif" "g4-$paper-$dpi.pbm"
      rm -f "g4-$paper-$dpi.tif"
      add "g4-$paper-$dpi.pbm" bilevel
    done
    # A scanned grey page: a rendering with noise and a slight blur, and the same thresholded.
    for page_size in a4:200 letter:150; do
      paper="${page_size%%:*}"
      dpi="${page_size##*:}"
      n=$((n + 1))
      document "$n" >doc.ps
      gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE="$paper" -dFIXEDMEDIA -r"$dpi" -sDEVICE=pgmraw \
        -dTextAlphaBits=4 -sOutputFile=scan.pgm doc.ps
      "$im" scan.pgm -seed "$n" -attenuate 0.4 +noise Gaussian -blur 0x0.6 -rotate 0.3 \
        -gravity center -crop "$(identify -format '%wx%h' scan.pgm)+0+0" +repage \
        "scan-$paper-$dpi.pgm"
      "$im" "scan-$paper-$dpi.pgm" -threshold 60% "scanbw-$paper-$dpi.pbm"
      add "scan-$paper-$dpi.pgm" grey
      add "scanbw-$paper-$dpi.pbm" bilevel
    done
    rm -f scan.pgm
  fi
  rm -f doc.ps
else
  echo "make_producer_pages: ghostscript not found: its pages are skipped" >&2
fi

if [ -n "$im" ]; then
  # Photograph-like pictures at odd sizes: grey, grey from colour, dithered and halftoned.
  i=0
  for size in 640x480 777x1031 1203x860 512x512 1500x1000 333x250; do
    i=$((i + 1))
    "$im" -size "$size" -seed "$i" plasma:fractal -blur 0x2 -colorspace Gray "photo-$size.pgm"
    add "photo-$size.pgm" grey
    "$im" -size "$size" -seed "$((i + 50))" plasma:fractal -blur 0x1 "colour-$size.ppm"
    "$im" "colour-$size.ppm" -colorspace Gray "fromcolour-$size.pgm"
    add "fromcolour-$size.pgm" grey
    "$im" "photo-$size.pgm" -dither FloydSteinberg -monochrome "dither-$size.pbm"
    add "dither-$size.pbm" bilevel
    "$im" "photo-$size.pgm" -ordered-dither h6x6a "halftone-$size.pbm"
    add "halftone-$size.pbm" bilevel
    "$im" "photo-$size.pgm" -ordered-dither o8x8 "ordered-$size.pbm"
    add "ordered-$size.pbm" bilevel
  done
  # The libtiff tools: colour to grey (tiff2bw) and grey dithered to bi-level (tiffdither).
  if have tiff2bw && have tiffdither; then
    for size in 640x480 1203x860; do
      "$im" "colour-$size.ppm" -depth 8 -compress none "colour-$size.tif"
      tiff2bw "colour-$size.tif" "bw-$size.tif"
      "$im" "bw-$size.tif" "tiff2bw-$size.pgm"
      add "tiff2bw-$size.pgm" grey
      tiffdither "bw-$size.tif" "dith-$size.tif"
      "$im" "dith-$size.tif" "tiffdither-$size.pbm"
      add "tiffdither-$size.pbm" bilevel
      rm -f "colour-$size.tif" "bw-$size.tif" "dith-$size.tif"
    done
  else
    echo "make_producer_pages: tiff2bw or tiffdither not found: their pages are skipped" >&2
  fi
  rm -f colour-*.ppm
  # Grey pages at 8 bits a sample, as most producers write them.
  for f in *.pgm; do
    "$im" "$f" -depth 8 "$f"
  done
else
  echo "make_producer_pages: ImageMagick not found: its pages are skipped" >&2
fi

# Grey pages of the grey document, from every kind of producer and container: ghostscript's grey
# devices, ImageMagick's conversions, libtiff's JPEG and a bi-level page gone grey through JPEG or
# an alpha channel. Each container is read back through ImageMagick as 8-bit grey.
if have gs && [ -n "$im" ]; then
  gsgrey() { # paper dpi device output
    grey_document "$((${#1} + $2))" >gdoc.ps
    gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE="$1" -dFIXEDMEDIA -r"$2" -sDEVICE="$3" \
      -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile="$4" gdoc.ps
  }
  # A grey gradient of 64 x 64 and a grey photograph of 150 x 179, in every set.
  "$im" -size 64x64 gradient: -colorspace Gray -depth 8 "gradient-64x64.pgm"
  add "gradient-64x64.pgm" grey
  "$im" -size 150x179 -seed 9 plasma:fractal -blur 0x1.5 -colorspace Gray -depth 8 "photo-150x179.pgm"
  add "photo-150x179.pgm" grey
fi
if have gs && [ -n "$im" ] && [ "$big" = big ]; then
  for page_size in a4:200 letter:300 a4:400; do
    paper="${page_size%%:*}"
    dpi="${page_size##*:}"
    for device in pgmraw tiffgray tiff12nc tiff32nc tiffsep; do
      gsgrey "$paper" "$dpi" "$device" "dev.tif"
      src="dev.tif"
      [ "$device" = tiffsep ] && src="dev(Black).tif"
      "$im" "$src" -colorspace Gray -depth 8 "gs$device-$paper-$dpi.pgm"
      add "gs$device-$paper-$dpi.pgm" grey
      rm -f dev*.tif
    done
  done
  # ImageMagick's containers of a 200 dpi A4 and a 150 dpi Letter page, and libtiff's JPEG.
  for page_size in a4:200 letter:150; do
    paper="${page_size%%:*}"
    dpi="${page_size##*:}"
    gsgrey "$paper" "$dpi" pgmraw src.pgm
    gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE="$paper" -dFIXEDMEDIA -r"$dpi" -sDEVICE=ppmraw \
      -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile=src.ppm gdoc.ps
    tag="$paper-$dpi"
    "$im" src.pgm -quality 75 c.jpg && "$im" c.jpg -depth 8 "imjpeg-$tag.pgm"
    "$im" src.ppm -quality 80 c.jpg && "$im" c.jpg -colorspace Gray -depth 8 "imrgbjpeg-$tag.pgm"
    "$im" src.pgm -compress lzw c.tif && "$im" c.tif -depth 8 "imlzw-$tag.pgm"
    "$im" src.pgm -depth 2 c.tif && "$im" c.tif -depth 8 "imdepth2-$tag.pgm"
    "$im" src.pgm -depth 4 c.tif && "$im" c.tif -depth 8 "imdepth4-$tag.pgm"
    "$im" src.pgm -define tiff:photometric=min-is-white c.tif && "$im" c.tif -depth 8 "imminwhite-$tag.pgm"
    for f in imjpeg imrgbjpeg imlzw imdepth2 imdepth4 imminwhite; do add "$f-$tag.pgm" grey; done
    if have tiffcp; then
      "$im" src.pgm -depth 8 -compress none g.tif
      "$im" src.ppm -depth 8 -compress none rgb.tif
      tiffcp -c jpeg:75 g.tif c.tif && "$im" c.tif -depth 8 "tiffjpeg-$tag.pgm"
      tiffcp -c jpeg:75 rgb.tif c.tif && "$im" c.tif -colorspace Gray -depth 8 "tiffrgbjpeg-$tag.pgm"
      tiffcp -c jpeg:75:r rgb.tif c.tif && "$im" c.tif -colorspace Gray -depth 8 "tiffycbcr-$tag.pgm"
      for f in tiffjpeg tiffrgbjpeg tiffycbcr; do add "$f-$tag.pgm" grey; done
      rm -f g.tif rgb.tif
    fi
    # A bi-level rendering saved as JPEG, and with an alpha channel: grey pages with noise at
    # the edges, or of two levels.
    gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE="$paper" -dFIXEDMEDIA -r"$dpi" -sDEVICE=pbmraw \
      -sOutputFile=bw.pbm gdoc.ps
    "$im" bw.pbm -quality 85 c.jpg && "$im" c.jpg -colorspace Gray -depth 8 "bwjpeg-$tag.pgm"
    "$im" bw.pbm -alpha set -channel A -evaluate set 100% +channel c.png &&
      "$im" c.png -alpha off -colorspace Gray -depth 8 "bwalpha-$tag.pgm"
    add "bwjpeg-$tag.pgm" grey
    add "bwalpha-$tag.pgm" grey
    rm -f src.pgm src.ppm c.jpg c.tif c.png bw.pbm
  done
  # An A5 page at 400 dpi.
  gsgrey a5 400 pgmraw "gsgrey2-a5-400.pgm"
  add "gsgrey2-a5-400.pgm" grey
  # Pages of 600 and 1200 dpi.
  gsgrey a4 600 pgmraw "gsgrey2-a4-600.pgm"
  add "gsgrey2-a4-600.pgm" grey
  # A sparse grey A4 at 600 dpi: a title, a few lines and a ramp, of few code bytes a pixel.
  cat >sparse.ps <<'PS'
%!PS
/Helvetica-Bold findfont 20 scalefont setfont
72 760 moveto (Sparse grey page) show
/Times-Roman findfont 11 scalefont setfont
0 1 4 { /i exch def 72 730 i 14 mul sub moveto (the size of a page is not in its data) show } for
0 1 15 { /i exch def i 15 div setgray 72 i 28 mul add 400 28 30 rectfill } for
showpage
PS
  gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4 -dFIXEDMEDIA -r600 -sDEVICE=pgmraw \
    -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile=sparse-a4-600.pgm sparse.ps
  add "sparse-a4-600.pgm" grey
  rm -f sparse.ps
  document 99 >doc.ps
  gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=letter -dFIXEDMEDIA -r1200 -sDEVICE=pbmraw \
    -sOutputFile=gs-letter-1200.pbm doc.ps
  add "gs-letter-1200.pbm" bilevel
  rm -f doc.ps
  rm -f gdoc.ps
fi

if [ -n "$py" ]; then
  PRODUCER_SET="$big" "$py" - <<'PY'
import os
import random
from PIL import Image, ImageDraw, ImageFont

def font(size):
    for name in ("DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"):
        try:
            return ImageFont.truetype(name, size)
        except OSError:
            pass
    return ImageFont.load_default()

words = ("size width height image page code decoder grey level context pixel row archive "
         "proof scan fax letter paper byte string").split()
rows = []
for seed, (w, h, size) in enumerate([(1000, 1414, 22), (850, 1100, 18), (1111, 777, 20),
                                     (600, 900, 16), (1754, 1240, 28)]):
    rnd = random.Random(seed)
    img = Image.new("RGB", (w, h), (255, 255, 250))
    d = ImageDraw.Draw(img)
    f = font(size)
    d.rectangle([w // 10, h // 12, w - w // 10, h // 12 + size * 2], fill=(200, 30, 30))
    y = h // 12 + size * 3
    while y < h - size * 3:
        x = w // 10
        while True:
            word = rnd.choice(words)
            tw = d.textlength(word + " ", font=f)
            if x + tw > w - w // 10:
                break
            d.text((x, y), word, font=f, fill=(rnd.randrange(60), rnd.randrange(60), 120))
            x += tw
        y += int(size * 1.4)
        if rnd.random() < 0.08:
            d.ellipse([w // 3, y, w // 3 + size * 6, y + size * 4], outline=(0, 120, 0), width=3,
                      fill=(180, 220, 255))
            y += size * 5
    img.convert("L").save(f"pillow-grey-{w}x{h}.pgm")
    rows.append((f"pillow-grey-{w}x{h}.pgm", "grey"))
    # Bi-level: Pillow's own dither of the colour page, and the text thresholded.
    img.convert("1").save(f"pillow-dither-{w}x{h}.pbm")
    rows.append((f"pillow-dither-{w}x{h}.pbm", "bilevel"))
    img.convert("L").point(lambda v: 255 if v > 140 else 0).convert("1", dither=Image.NONE).save(
        f"pillow-text-{w}x{h}.pbm")
    rows.append((f"pillow-text-{w}x{h}.pbm", "bilevel"))
    if seed >= 3 or os.environ.get("PRODUCER_SET") != "big":
        continue
    # Containers made grey again: CMYK JPEG, a palette TIFF (LZMA where libtiff has it), RGB and
    # RGBA WebP.
    made = []
    img.convert("CMYK").save("c.jpg", quality=80)
    made.append(("cmykjpeg", Image.open("c.jpg")))
    img.convert("P", palette=Image.ADAPTIVE, colors=32).save("c.tif", compression="tiff_lzma")
    made.append(("palette", Image.open("c.tif")))
    img.save("c.webp", quality=80)
    made.append(("webp", Image.open("c.webp")))
    rgba = img.convert("RGBA")
    rgba.putalpha(255)
    rgba.save("c2.webp", quality=80)
    made.append(("webpa", Image.open("c2.webp")))
    for tag, back in made:
        back.convert("RGB").convert("L").save(f"pillow-{tag}-{w}x{h}.pgm")
        rows.append((f"pillow-{tag}-{w}x{h}.pgm", "grey"))
for name in ("c.jpg", "c.tif", "c.webp", "c2.webp"):
    try:
        os.remove(name)
    except OSError:
        pass
with open("pages.txt.part", "a") as out:
    for name, kind in rows:
        out.write(f"{name} {kind}\n")
PY
else
  echo "make_producer_pages: Pillow not found: its pages are skipped" >&2
fi

if [ -s "$list" ]; then
  mv "$list" pages.txt
else
  rm -f "$list" pages.txt
fi
