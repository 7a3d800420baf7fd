// The invisible text layer of a recognised page in a PDF: each word drawn in text rendering mode 3
// (neither filled nor stroked) where it was found, in a glyphless font embedded in the file, so
// that viewers and text extractors find, select and copy the words over the page image while
// nothing is drawn. The layer is a content stream of its own added after the page's contents; the
// page's image and its drawing stay as they were.
//
// The font: one glyph, a blank of half an em, for every character (tesseract's glyphless
// TrueType font, embedded as a Type 0 font with an identity encoding of UTF-16 code units and a
// ToUnicode map back to them). Each word is stretched across its box with the horizontal scale
// (Tz). This is built here rather than grafted from tesseract's own text-only PDF because the
// words are then placed from the boxes mapped back to the page (a page at 204 x 98 dpi is
// recognised stretched), the document's pages share one font object, the bytes follow from the
// words alone (no second PDF to write and parse per page), and the page objects stay those of the
// document's writer.
#ifndef ABIC_OCR_TEXT_LAYER_H
#define ABIC_OCR_TEXT_LAYER_H

// qpdf's smart pointers as std::shared_ptr, without its transition warnings.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

#include "recognise.h"

namespace abic::ocr {

// The text layer's content stream for a page of page.height points: "q BT 3 Tr ... ET Q", the
// font named by the resource name `font` (such as "/FTxt"). Empty when the page has no words.
//
// Each line's words share a baseline and a font size, so that extractors keep them one line: the
// size makes the font's ascent (0.6 em) the mean height of the line's words above the baseline
// (the page's median size for lines within 15 % of it, so that a body of text has one), each
// word starts at its box's left edge on the line's baseline where the word stands, and its
// horizontal scale makes its glyphs span the box's width. A space follows every word but a
// line's last.
std::string text_layer_content(const PageText& page, const std::string& font);

// The text layers of one document's pages, which share one embedded font.
class TextLayer {
 public:
  explicit TextLayer(QPDF& pdf);

  // Adds the words of `text` to `page`, a page dictionary of the same document with a
  // /Resources dictionary: the font goes into its /Font resources under a name not yet used there,
  // and the layer's content stream after its contents (/Contents becomes an array when it was
  // one stream). Nothing else of the page changes; a page without words is left as it is. Throws
  // what qpdf throws.
  void add(QPDFObjectHandle page, const PageText& text);

 private:
  QPDFObjectHandle font();

  QPDF& pdf_;
  QPDFObjectHandle font_;
};

// Adds the text layers to a whole PDF held in memory: `pages[i]` to its page i (as many as it has
// pages), written back to `out` as the document writer writes (object streams, streams kept as
// coded, Flate for new ones, an /ID from the content), so the same input gives the same bytes.
// For a document the writer has already made; a writer that adds the layers as it builds its
// pages (TextLayer::add) needs no second pass. Returns an empty string or a one-line reason.
std::string add_text_layers(const std::string& pdf, const std::vector<PageText>& pages,
                            std::string& out);

}  // namespace abic::ocr

#endif
