// PDF in the tool: writing documents, and reading what a PDF holds for info. Every build writes
// PDF itself (imageio's writer streams its objects and needs no PDF library; pdf_output.cpp).
// Reading a PDF goes through qpdf, which links only dynamically (its crypto library has no static
// archive): the tool linked with shared libraries loads that reader as a module when info first
// meets a PDF (pdf_loaded.cpp), so that no other command maps qpdf; the static tool has no reader
// and says so in one sentence (pdf_unlisted.cpp).
#ifndef ABIC_TOOLS_PDF_WRITER_H
#define ABIC_TOOLS_PDF_WRITER_H

#include <string>
#include <vector>

#include "../../imageio/coded_page.h"
#include "../../imageio/pdf_read.h"
#include "../../imageio/pdf_write.h"
#include "../../ocr/recognise.h"

namespace abic::tool {

// How the PDF documents of this run carry their pages (--pdf-images, --pdfa); main sets it
// once the command line is read, before any page is written.
void set_pdf_settings(imageio::PdfImages images, bool pdfa);

// How the bi-level pages of this run's PDF documents are best held while decoding: as JBIG2 when
// the documents carry JBIG2 (so they are not coded twice), else as Group 4.
imageio::BilevelCoding pdf_page_coding();

// imageio::write_pdf with this run's settings, dated by SOURCE_DATE_EPOCH when it is set (and
// refused when it is not a date). `texts` empty writes the pages alone, else it has one
// recognised page text a page, drawn as the page's invisible text layer
// (ocr::write_searchable_pdf).
std::string write_pdf_output(const std::vector<imageio::CodedPage>& pages,
                             const imageio::DocumentOutput& output,
                             const std::vector<ocr::PageText>& texts = {});

// An empty string when this build can list a PDF's pages (its reader is there, or loads), else
// the one sentence saying why it cannot. info asks before it prints anything.
std::string pdf_listing_unavailable();

// imageio::describe_pdf, through this build's reader; the reason of pdf_listing_unavailable when
// there is none.
std::string describe_pdf_input(const std::vector<uint8_t>& data,
                               std::vector<imageio::PdfPageFacts>& pages);

}  // namespace abic::tool

#endif
