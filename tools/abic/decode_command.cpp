// The decode command's line: its options, the checks the parser cannot make, and the road the
// decode takes (one file, a document, a list of files into a folder, or a manifest's rows).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "../../archive/documents.h"
#include "../../imageio/page_resolution.h"
#include "../../ocr/recognise.h"
#include "command_line.h"
#include "commands.h"
#include "pdf_writer.h"

namespace abic::tool::cli {

namespace {

// What the decode command's line gives, before it is checked.
struct DecodeGiven {
  // Values that can be stored as typed are parsed straight into this struct; the members beside it
  // need a check, a conversion or another destination first, which take_values gives them.
  abic::tool::DecodeOptions options;
  // Kept as text so that an empty string means the option was not given. take_values then leaves
  // width, height and dpi in the options untouched, and run_decode_given tests the jobs text the
  // same way.
  std::string width, height, jobs, pixels, dpi, effort;
  // Stored the other way round from options.size_check, which take_values sets to its negation.
  bool no_size_check = false;
  // The default is a word like any typed one, so it passes through the same lookup in take_values.
  std::string pdf_images = "jbig2";
  bool pdfa = false;
};

// The decode command's options, into `given`.
void add_decode_options(CLI::App* decode, DecodeGiven& given) {
  // The parser keeps references to the fields bound below and fills them when the line is parsed,
  // after this function has returned, so `given` must outlive the parse.
  abic::tool::DecodeOptions& dec = given.options;
  const std::string jobs_text =
      "files decoded at once with --manifest or --output-dir, or pages recognised at once "
      "with --ocr, 1 to 4096 (default: one per core)";
  // Words the parser cannot place, unknown options among them, are kept in remaining() and raise
  // no error here. take_pages has to deal with them on both of its paths, or a mistyped option
  // would pass unnoticed.
  decode->allow_extras();
  decode->add_option("--width", given.width, "image width in pixels")->type_name("W");
  decode->add_option("--height", given.height, "image height in rows")->type_name("H");
  decode->add_flag("--grey,--gray", dec.grey, "the data is a 4-bit grey image (default: bi-level)");
  decode->add_flag("--no-size-check", given.no_size_check,
                   "decode even when the data does not fit the size exactly (damaged data)");
  decode->add_flag("--verify-size", dec.verify_size,
                   "prove a given size by encoding the decoded image again and comparing");
  decode
      ->add_option("--effort", given.effort,
                   "without a size: the size search's work budget times X (default: 1)")
      ->type_name("X");
  decode
      ->add_option("--to", dec.to,
                   "output format: pbm, pgm, png, tif, pdf, or txt for the recognised text "
                   "(implies --ocr) (default: by OUT's name)")
      ->type_name("FORMAT");
  decode
      ->add_option("--dpi", given.dpi,
                   "resolution of the pages, N or XxY dots per inch, for rows of a manifest that "
                   "give none and for single files (default: by the page's width: fax, A4 and "
                   "Letter widths at their resolution, else 200)")
      ->type_name("DPI");
  decode
      ->add_option("--pdf-images", given.pdf_images,
                   "how PDF documents carry bi-level pages: jbig2, lossless JBIG2, or g4, CCITT "
                   "Group 4 (default: jbig2)")
      ->type_name("CODING");
  decode->add_flag("--pdfa", given.pdfa,
                   "write PDF documents as PDF/A-2b (XMP metadata, a grey output intent)");
  decode->add_flag("--ocr", dec.ocr,
                   "recognise the text of each page with tesseract and add it to the PDF as an "
                   "invisible text layer (the page image stays as it is)");
  decode
      ->add_option("--ocr-lang", dec.ocr_lang,
                   "the languages to recognise, tesseract's codes joined by '+' (default: eng)")
      ->type_name("LANGS");
  decode
      ->add_option("--document", dec.document,
                   "write the ABIC files given (FILE...) as the pages of this one .pdf or .tif, in "
                   "their order")
      ->type_name("PATH");
  decode
      ->add_option("--max-pixels", given.pixels,
                   "refuse a width x height of more than N pixels before reading the data "
                   "(default: none, 268435456 with --manifest or --output-dir)")
      ->type_name("N");
  decode
      ->add_option("--manifest", dec.manifest,
                   "decode every row of this CSV manifest (paths relative to its folder)")
      ->type_name("FILE");
  decode
      ->add_option("-o,--output-dir", dec.output_dir,
                   "the folder to write to (with --manifest, or for the FILEs given)")
      ->type_name("DIR");
  decode->add_flag(
      "--keep-good-pages", dec.keep_good_pages,
      "with --manifest and --to pdf, tif or txt: write a document that has bad pages from "
      "its good ones, naming each missing page (exit status 1)");
  decode->add_option("-j,--jobs", given.jobs, jobs_text)->type_name("N");
  decode->add_flag("-q,--quiet", dec.quiet, "print nothing but errors");
  decode->add_flag("--skip-existing", dec.skip_existing,
                   "in a batch: leave an output that is there whole as it is (a resumed run)");
  decode->add_flag("-v,--verbose", dec.verbose, "in a batch: a line for every file");
  decode->add_flag("--json", dec.json, "print a JSON line per file on standard output");
  // The positional words are gathered without a meaning: take_pages turns them into pages,
  // run_folder_decode gets them as its files, and otherwise run_decode_given reads them as IN and
  // OUT.
  decode
      ->add_option("files", dec.files,
                   "IN OUT ('-': standard input or output), or with --output-dir the FILEs")
      ->type_name("");
}

// With --document, every positional argument is a page, in order.
void take_pages(abic::tool::DecodeOptions& options, const CLI::App& decode) {
  if (decode.count("--document") == 0) {
    refuse_leftovers(decode, "decode");
    return;
  }
  // The pages are the words the parser placed in files, followed by those it left over: files {a,
  // b} with c remaining gives a, b, c. Clearing files leaves each page in one list alone.
  options.pages = options.files;
  options.files.clear();
  for (const std::string& word : decode.remaining()) {
    // A lone "-" has size 1 and passes as a page, meaning standard input; a longer word with a
    // leading dash is taken for a mistyped option, not a file name.
    if (word.size() > 1 && word[0] == '-') {
      throw UsageError("unknown option '" + word + "' for decode");
    }
    options.pages.push_back(word);
  }
  if (options.pages.empty()) throw UsageError("--document needs the ABIC files");
  if (decode.count("--manifest") != 0) {
    throw UsageError("--document and --manifest cannot be given together");
  }
}

// The values of the options given as text, checked and set in the options.
void take_values(DecodeGiven& given) {
  abic::tool::DecodeOptions& options = given.options;
  if (!given.dpi.empty()) {
    abic::imageio::Dpi dpi;
    if (std::string e = abic::imageio::parse_dpi(given.dpi, dpi); !e.empty()) {
      throw UsageError("--dpi: " + e);
    }
    options.dpi = dpi;
  }
  options.jobs = job_count(given.jobs);
  // The lower bound of 1 keeps zero free to mean an open size, which is how the decode reads it.
  // The upper bound lets later code cast the width and height to int32_t without loss.
  if (!given.width.empty()) {
    options.width = whole_number("--width", given.width, 1, INT32_MAX);
  }
  if (!given.height.empty()) {
    options.height = whole_number("--height", given.height, 1, INT32_MAX);
  }
  options.size_check = !given.no_size_check;
  // Reads size_check, so it has to follow the line that sets it.
  if (options.verify_size && !options.size_check) {
    throw UsageError("--verify-size proves the size that --no-size-check leaves open");
  }
  options.effort = effort_factor(given.effort);
  options.max_pixels = pixel_limit(given.pixels);
  // The lookup fills this in; the starting value just keeps it defined.
  abic::imageio::PdfImages images = abic::imageio::PdfImages::jbig2;
  if (!abic::imageio::pdf_images_named(given.pdf_images, images)) {
    throw UsageError("--pdf-images: '" + given.pdf_images +
                     "' is not a coding; choose jbig2 or g4");
  }
  // The PDF settings travel outside the options, through pdf_writer.h, so they must be set before
  // any road starts to write a PDF.
  abic::tool::set_pdf_settings(images, given.pdfa);
}

// The checks of --ocr and --ocr-lang. Returns false after saying that the languages asked for
// a road through many files have no data.
bool check_ocr(abic::tool::DecodeOptions& options, const CLI::App& decode) {
  const bool text_out = abic::archive::text_format_named(options.to);
  // --to txt implies --ocr. This comes before the next check so that --to txt with --ocr-lang is
  // accepted without --ocr being typed.
  if (text_out) options.ocr = true;
  if (decode.count("--ocr-lang") != 0 && !options.ocr) {
    throw UsageError("--ocr-lang goes with --ocr or --to txt");
  }
  // A decode without recognition stops here, so it needs neither tesseract nor language data.
  if (!options.ocr) return true;
  if (!abic::ocr::available()) {
    throw UsageError("--ocr: " + abic::ocr::unavailable_reason());
  }
  if (std::string e = abic::ocr::check_languages(options.ocr_lang); !e.empty()) {
    throw UsageError("--ocr-lang: " + e);
  }
  // One file or a --document leaves here, because recognise_pages opens its first engine before
  // reading any page and reports missing language data itself.
  if (decode.count("--manifest") == 0 && options.output_dir.empty()) return true;
  // The roads through many files write PDF or text outputs alone with --ocr.
  abic::archive::DocumentFormat format;
  // The lookup comes first because `format` has no value until a name is recognised; && keeps it
  // from being read before then.
  const bool pdf_out = abic::archive::document_format_named(options.to, format) &&
                       format == abic::archive::DocumentFormat::pdf;
  if (!pdf_out && !text_out) {
    throw UsageError(
        "--ocr adds the text to PDF documents: give --to pdf, or --to txt for the text alone");
  }
  // A language without data is said once, before any row is read.
  std::unique_ptr<abic::ocr::Engine> engine;
  // This engine is opened as a trial and released on return. Failure is reported as a failed run
  // with exit status 1, not as a usage error.
  if (std::string e = abic::ocr::Engine::open(options.ocr_lang, engine); !e.empty()) {
    std::fprintf(stderr, "abic: --ocr-lang %s: %s\n", options.ocr_lang.c_str(), e.c_str());
    return false;
  }
  return true;
}

// Checks what the decode command's line gave and runs the decode it asks for.
int run_decode_given(DecodeGiven& given, CLI::App& decode) {
  abic::tool::DecodeOptions& options = given.options;
  // The order matters: take_pages empties files when they are pages, and check_ocr may switch
  // options.ocr on, which the --jobs rule for --document reads below.
  take_pages(options, decode);
  take_values(given);
  if (!check_ocr(options, decode)) return 1;
  if (options.keep_good_pages && decode.count("--manifest") == 0) {
    throw UsageError("--keep-good-pages belongs with --manifest FILE and --to pdf, tif or txt");
  }
  if (decode.count("--manifest") != 0) {
    // Counts what was typed rather than looking at values. "files" has no dash, so its message
    // says "IN and OUT" where the others name the option.
    for (const char* single : {"--width", "--height", "--grey", "files"}) {
      if (decode.count(single) != 0) {
        throw UsageError(std::string("--manifest gives every file and size; ") +
                         (single[0] == '-' ? single : "IN and OUT") + " cannot be given too");
      }
    }
  } else if (!options.document.empty()) {
    // --jobs is accepted here with --ocr alone, since recognition shares the pages among workers
    // while plain decoding takes them in order on one.
    if (!options.output_dir.empty() || (!given.jobs.empty() && !options.ocr) ||
        options.skip_existing || options.verbose) {
      throw UsageError(
          "--output-dir, --jobs (but with --ocr), --skip-existing and --verbose do not go with "
          "--document PATH");
    }
  } else if (!options.output_dir.empty()) {
    if (options.files.empty()) {
      throw UsageError("--output-dir needs the files to decode, or --manifest FILE");
    }
    // Reached without --manifest only; a manifest with an output folder took the first branch and
    // goes on to run_decode.
    return abic::tool::run_folder_decode(options);
  } else if (!given.jobs.empty() || options.skip_existing || options.verbose) {
    // A single file refuses --jobs even with --ocr, as it has one page to work on.
    throw UsageError(
        "--jobs, --skip-existing and --verbose belong with --manifest FILE or "
        "--output-dir DIR");
  } else {
    if (options.files.size() > 2) {
      throw UsageError("decode takes IN and OUT (or --output-dir DIR and the files to decode)");
    }
    // Names left out keep the "-" set in decode_command: no words reads standard input and writes
    // standard output, one word replaces the input, two replace both.
    if (!options.files.empty()) options.input = options.files[0];
    if (options.files.size() == 2) options.output = options.files[1];
  }
  if (!options.document.empty()) return abic::tool::run_document_decode(options);
  return abic::tool::run_decode(options);
}

}  // namespace

// Registers the subcommand and pairs it with the action to run once the line has been parsed;
// nothing is checked or decoded here.
Command decode_command(CLI::App& app) {
  // Shared ownership because the parser's references and the returned action both use this after
  // the function returns.
  auto given = std::make_shared<DecodeGiven>();
  abic::tool::DecodeOptions& dec = given->options;
  dec.input = "-";
  dec.output = "-";
  CLI::App* decode = app.add_subcommand(
      "decode",
      "Write the image in ABIC file IN to OUT: .pbm (P4), .pgm (P5, maxval 15), .png or .tif "
      "(CCITT G4, or 4-bit grey with Deflate) by OUT's name or --to; PBM or PGM for .pnm and for "
      "standard output. Without OUT, write to standard output; without IN either, read standard "
      "input. The size must be the one given at encoding; without --width and --height it is "
      "found from the data (with --width alone, the height), and a size the data does not fit "
      "exactly is refused. With --manifest, decode every row of a manifest "
      "(file,width,height,kind, as a batch encode writes it) into DIR/STEM.EXT in parallel; with "
      "--to pdf or tif, the rows of each document (its columns document and page) into one "
      "DIR/DOCUMENT.pdf or multi-page .tif; with --output-dir and no manifest, every FILE into "
      "DIR/STEM.EXT, at the size given or the one its data proves. OUT named .pdf, or --to pdf, "
      "writes a lossless PDF (JBIG2 or CCITT G4, or 4-bit grey). With --document PATH, the ABIC "
      "files "
      "given, in order, become the pages of one PDF or multi-page TIFF.");
  add_decode_options(decode, *given);
  // The captured pointer keeps the parsed values alive as long as the action exists. The
  // subcommand belongs to `app`, so the action must not be run after `app` is gone.
  return {decode, [given, decode]() { return run_decode_given(*given, *decode); }};
}

}  // namespace abic::tool::cli
