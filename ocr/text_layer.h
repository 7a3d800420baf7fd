// The invisible text layer of a recognised page in a PDF: each word drawn in text rendering mode 3
// (neither filled nor stroked) where it was found, in a glyphless font embedded in the file, so
// that viewers and text extractors find, select and copy the words over the page image while
// nothing is drawn. The document writer draws the layer after the page's image, in the page's
// content stream; the image's stream stays as it was.
//
// The font: one glyph, a blank of half an em, for every character (tesseract's glyphless
// TrueType font, embedded as a Type 0 font with an identity encoding of UTF-16 code units and a
// ToUnicode map back to them). Each word is stretched across its box with the horizontal scale
// (Tz). This is built here rather than grafted from tesseract's own text-only PDF because the
// words are then placed from the boxes mapped back to the page (a page at 204 x 98 dpi is
// recognised stretched), the document's pages share one font object, the bytes follow from the
// words alone (no second PDF to write and parse per page), and the writer streams the layers a
// page at a time with its pages.
#ifndef ABIC_OCR_TEXT_LAYER_H
#define ABIC_OCR_TEXT_LAYER_H

#include <string>
#include <vector>

#include "../imageio/coded_page.h"
#include "../imageio/pdf_write.h"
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

// Writes the pages as one PDF, as imageio::write_pdf does, each page with the invisible text
// layer of texts[i] over its image; `texts` empty writes the pages alone, else it has one
// PageText a page (a page without words gets no layer). The glyphless font is embedded once,
// when some page has words. The layers are made a page at a time as the pages are written, so
// beyond the pages and their texts the writer holds one page's layer and its font (about
// 3 KiB) more than without them. Returns an empty string or a one-line reason, before anything is
// written when the texts do not match the pages or this build has no font for them.
std::string write_searchable_pdf(const std::vector<imageio::CodedPage>& pages,
                                 const std::vector<PageText>& texts,
                                 const imageio::PdfOptions& options,
                                 const imageio::DocumentOutput& output);

}  // namespace abic::ocr

#endif
