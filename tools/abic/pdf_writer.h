// PDF in the tool: writing documents, and reading what a PDF holds for info. qpdf cannot be linked
// into the static tool (its crypto library has no static archive), so the static `abic` runs a
// dynamically linked build with the PDF writer, installed in the library-executables folder, for
// commands that write PDF (pdf_exec.cpp; that build links pdf_linked.cpp). The tool linked with
// shared libraries loads qpdf's side as a module when a command first writes or reads a PDF
// instead (pdf_loaded.cpp), so that no other command maps qpdf.
#ifndef ABIC_TOOLS_PDF_WRITER_H
#define ABIC_TOOLS_PDF_WRITER_H

#include <string>
#include <vector>

#include "../../imageio/coded_page.h"
#include "../../imageio/pdf_read.h"
#include "../../imageio/pdf_write.h"
#include "../../ocr/recognise.h"

namespace abic::tool {

// Call before any work on a command that writes PDF. In the build with the PDF writer it returns
// an empty string; in the other it replaces the process by that build, run with the same
// arguments, and returns only the reason that could not be done.
std::string ensure_pdf_writer();

// Remembers the command line for ensure_pdf_writer; main calls it first.
void keep_command_line(char** argv);

// How the PDF documents of this run carry their pages (--pdf-images, --pdfa); main sets it
// once the command line is read, before any page is written.
void set_pdf_settings(imageio::PdfImages images, bool pdfa);

// How the bi-level pages of this run's PDF documents are best held while decoding: as JBIG2 when
// the documents carry JBIG2 (so they are not coded twice), else as Group 4.
imageio::BilevelCoding pdf_page_coding();

// imageio::write_pdf in the build with the PDF writer, dated by SOURCE_DATE_EPOCH when it is set
// (and refused when it is not a date); in the other, a refusal (never reached after
// ensure_pdf_writer). `texts` empty writes the pages alone, else it has one recognised page text
// a page, drawn as the page's invisible text layer (ocr::write_searchable_pdf).
std::string write_pdf_output(const std::vector<imageio::CodedPage>& pages,
                             const imageio::DocumentOutput& output,
                             const std::vector<ocr::PageText>& texts = {});

// imageio::describe_pdf in the build with the PDF writer; in the other, a refusal (reached only
// when that build could not be run).
std::string describe_pdf_input(const std::vector<uint8_t>& data,
                               std::vector<imageio::PdfPageFacts>& pages);

}  // namespace abic::tool

#endif
