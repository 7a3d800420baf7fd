// abic: compresses scanned pages and other bi-level or 4-bit grey images into ABIC data and
// restores them, through the ABIC codec class exactly as an imaging host uses it.
#include <sys/resource.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <abic/bytestring.h>
#include <abic/version.h>

#include "../../archive/documents.h"
#include "../../imageio/output_file.h"
#include "../../ocr/recognise.h"
#include "commands.h"
#include "pdf_writer.h"
#include "probe.h"

namespace {

using abic::tool::UsageError;

constexpr size_t kColumns = 80;
constexpr size_t kNameColumn = 26;

// The text broken into lines of at most `width` characters at spaces; line feeds stay.
std::string wrap(const std::string& text, size_t width) {
  std::string out;
  size_t line = 0;
  std::istringstream paragraphs(text);
  bool first_paragraph = true;
  for (std::string paragraph; std::getline(paragraphs, paragraph);) {
    if (!first_paragraph) out += '\n';
    first_paragraph = false;
    line = 0;
    std::istringstream words(paragraph);
    for (std::string word; words >> word;) {
      if (line != 0 && line + 1 + word.size() > width) {
        out += '\n';
        line = 0;
      } else if (line != 0) {
        out += ' ';
        ++line;
      }
      out += word;
      line += word.size();
    }
  }
  return out;
}

// CLI11's help layout with every text wrapped to fit 80 columns.
class Help : public CLI::Formatter {
 public:
  Help() { column_width(kNameColumn); }
  std::string make_option_desc(const CLI::Option* opt) const override {
    return wrap(opt->get_description(), kColumns - kNameColumn - 1);
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true),
                             wrap(sub->get_description(), kColumns - kNameColumn - 1), kNameColumn);
    return out.str();
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string text = app->get_description();
    return text.empty() ? text : wrap(text, kColumns - 1) + "\n\n";
  }
  std::string make_footer(const CLI::App* app) const override {
    const std::string text = app->get_footer();
    return text.empty() ? text : wrap(text, kColumns - 1) + "\n";
  }
};

// A whole number from `low` to `high` given to `option`, or a UsageError that says what is wrong.
int64_t whole_number(const std::string& option, const std::string& text, int64_t low,
                     int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && p == end && value > high)) {
    throw UsageError(option + " " + text + " is too large (at most " + std::to_string(high) + ")");
  }
  if (ec != std::errc() || p != end) {
    throw UsageError(option + " '" + text + "' is not a whole number (" + range + ")");
  }
  if (value < low) {
    throw UsageError(option + " must be " + std::to_string(low) + " or more, not " + text);
  }
  return value;
}

// Words the parser did not take: an unknown option, or an argument too many.
void refuse_leftovers(const CLI::App& app, const std::string& command) {
  const std::vector<std::string> left = app.remaining();
  if (left.empty()) return;
  const std::string& word = left.front();
  if (word.size() > 1 && word[0] == '-') {
    throw UsageError("unknown option '" + word + "'" + (command.empty() ? "" : " for " + command));
  }
  throw UsageError("unexpected argument '" + word + "'" +
                   (command.empty() ? "" : " for " + command));
}

// The parser's complaint, said in the tool's own words. Its message starts with the option's
// name where there is one ("--width: 1 required W missing").
std::string parse_error_text(const CLI::ParseError& e) {
  const std::string text = e.what();
  const size_t colon = text.find(':');
  const std::string option = colon == std::string::npos ? std::string() : text.substr(0, colon);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !option.empty()) {
    return "option " + option + " needs a value";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) return "unexpected arguments";
  return "the command line cannot be read";
}

int report_stdout_failure() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "abic: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

// One command of the tool: its parser, and what runs it once the command line is parsed (the
// checks the parser cannot make, then the command itself; it returns the exit status).
struct Command {
  CLI::App* parser = nullptr;
  std::function<int()> run;
};

// --effort X: a factor of the size search's budget, above 0 and at most 1000000 (default 1).
double effort_factor(const std::string& text) {
  if (text.empty()) return ABIC_PROBE_DEFAULT_EFFORT;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || !(value > 0) || value > ABIC_PROBE_MAX_EFFORT) {
    throw UsageError("--effort '" + text + "' is not a number above 0 and at most 1000000");
  }
  return value;
}

uint64_t pixel_limit(const std::string& text) {
  return text.empty() ? 0 : static_cast<uint64_t>(whole_number("--max-pixels", text, 1, INT64_MAX));
}

unsigned job_count(const std::string& text) {
  return text.empty() ? 0 : static_cast<unsigned>(whole_number("--jobs", text, 1, 4096));
}

// The options that choose the kind of the images read: --bi-level, --threshold N, --grey.
struct KindGiven {
  bool bilevel = false;
  bool grey = false;
  std::string threshold;
};

void add_kind_options(CLI::App* command, KindGiven& given) {
  command->add_flag("--bi-level", given.bilevel,
                    "code every image as bi-level: grey pixels darker than the threshold are "
                    "black (default: bi-level when every pixel is exactly black or white)");
  command
      ->add_option("--threshold", given.threshold,
                   "with --bi-level: the percentage of white below which a pixel is black, 0 to "
                   "100 (default: 50)")
      ->type_name("N");
  command->add_flag("--grey,--gray", given.grey,
                    "code every image as 4-bit grey, bi-level ones too");
}

abic::imageio::KindChoice kind_choice(const KindGiven& given) {
  using Mode = abic::imageio::KindChoice::Mode;
  abic::imageio::KindChoice choice;
  if (given.bilevel && given.grey) throw UsageError("--bi-level and --grey cannot both be given");
  if (!given.threshold.empty() && !given.bilevel) {
    throw UsageError("--threshold belongs with --bi-level");
  }
  if (!given.threshold.empty()) {
    choice.threshold_percent =
        static_cast<int>(whole_number("--threshold", given.threshold, 0, 100));
  }
  choice.mode = given.bilevel ? Mode::bilevel : given.grey ? Mode::grey : Mode::automatic;
  return choice;
}

Command encode_command(CLI::App& app, const std::string& program) {
  struct Given {
    abic::tool::EncodeOptions options;
    std::string jobs, pixels;
    KindGiven kind;
  };
  auto given = std::make_shared<Given>();
  given->options.program = program;
  CLI::App* encode = app.add_subcommand(
      "encode",
      "Write the bare ABIC data of image IN (PBM, PGM, PPM, PAM, PNG or TIFF, told by content) to "
      "OUT, and print on standard error the size, the bytes, the ratio and the decode command "
      "that restores the file. Without OUT, write to standard output; without IN either, read "
      "standard input. A file of several images (a PNM stream, a multi-page TIFF) needs an OUT "
      "holding %d, which numbers the files from 1. With --output-dir, encode every FILE into "
      "DIR/NAME.abic (DIR/NAME-N.abic for several images) in parallel.");
  encode->allow_extras();
  encode
      ->add_option("files", given->options.files,
                   "IN OUT, or with --output-dir the FILEs to encode ('-': standard input or "
                   "output)")
      ->type_name("");
  encode
      ->add_option("-o,--output-dir", given->options.output_dir,
                   "encode each FILE into DIR (batch)")
      ->type_name("DIR");
  encode
      ->add_option("-j,--jobs", given->jobs,
                   "files coded at once in a batch, 1 to 4096 (default: one per core)")
      ->type_name("N");
  encode->add_flag("-q,--quiet", given->options.quiet, "print nothing but errors");
  encode
      ->add_option("--max-pixels", given->pixels,
                   "refuse images of more than N pixels before reading their pixels (default: "
                   "none, 268435456 in a batch)")
      ->type_name("N");
  encode->add_flag("--json", given->options.json,
                   "print a JSON line per image on standard output (needs OUT or --output-dir)");
  encode->add_flag("--skip-existing", given->options.skip_existing,
                   "in a batch: leave an input whose ABIC files exist and are in the manifest "
                   "(a resumed run)");
  encode->add_flag("-v,--verbose", given->options.verbose,
                   "in a batch: print each image's line and restore command too");
  add_kind_options(encode, given->kind);
  return {encode, [given, encode, &app]() {
            refuse_leftovers(*encode, "encode");
            given->options.kind = kind_choice(given->kind);
            given->options.jobs = job_count(given->jobs);
            given->options.max_pixels = pixel_limit(given->pixels);
            if (given->options.output_dir.empty() &&
                (given->options.skip_existing || given->options.verbose)) {
              throw UsageError("--skip-existing and --verbose belong with --output-dir DIR");
            }
            // The parser's own copies of the arguments are no longer needed: a batch of many
            // files holds them once, in the options.
            app.clear();
            return abic::tool::run_encode(given->options);
          }};
}

// What the decode command's line gives, before it is checked.
struct DecodeGiven {
  abic::tool::DecodeOptions options;
  std::string width, height, jobs, pixels, dpi, effort;
  bool no_size_check = false;
  std::string pdf_images = "jbig2";
  bool pdfa = false;
};

// The decode command's options, into `given`.
void add_decode_options(CLI::App* decode, DecodeGiven& given) {
  abic::tool::DecodeOptions& dec = given.options;
  const std::string jobs_text =
      "files decoded at once with --manifest or --output-dir, or pages recognised at once "
      "with --ocr, 1 to 4096 (default: one per core)";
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
  decode
      ->add_option("files", dec.files,
                   "IN OUT ('-': standard input or output), or with --output-dir the FILEs")
      ->type_name("");
}

// Checks what the decode command's line gave and runs the decode it asks for.
int run_decode_given(DecodeGiven& given, CLI::App& decode) {
  abic::tool::DecodeOptions& options = given.options;
  if (decode.count("--document") != 0) {
    // Every positional argument is a page, in order.
    options.pages = options.files;
    options.files.clear();
    for (const std::string& word : decode.remaining()) {
      if (word.size() > 1 && word[0] == '-') {
        throw UsageError("unknown option '" + word + "' for decode");
      }
      options.pages.push_back(word);
    }
    if (options.pages.empty()) throw UsageError("--document needs the ABIC files");
    if (decode.count("--manifest") != 0) {
      throw UsageError("--document and --manifest cannot be given together");
    }
  } else {
    refuse_leftovers(decode, "decode");
  }
  if (!given.dpi.empty()) {
    abic::imageio::Dpi dpi;
    if (std::string e = abic::imageio::parse_dpi(given.dpi, dpi); !e.empty()) {
      throw UsageError("--dpi: " + e);
    }
    options.dpi = dpi;
  }
  options.jobs = job_count(given.jobs);
  if (!given.width.empty()) {
    options.width = whole_number("--width", given.width, 1, INT32_MAX);
  }
  if (!given.height.empty()) {
    options.height = whole_number("--height", given.height, 1, INT32_MAX);
  }
  options.size_check = !given.no_size_check;
  if (options.verify_size && !options.size_check) {
    throw UsageError("--verify-size proves the size that --no-size-check leaves open");
  }
  options.effort = effort_factor(given.effort);
  options.max_pixels = pixel_limit(given.pixels);
  abic::imageio::PdfImages images = abic::imageio::PdfImages::jbig2;
  if (!abic::imageio::pdf_images_named(given.pdf_images, images)) {
    throw UsageError("--pdf-images: '" + given.pdf_images +
                     "' is not a coding; choose jbig2 or g4");
  }
  abic::tool::set_pdf_settings(images, given.pdfa);
  const bool text_out = abic::archive::text_format_named(options.to);
  if (text_out) options.ocr = true;
  if (decode.count("--ocr-lang") != 0 && !options.ocr) {
    throw UsageError("--ocr-lang goes with --ocr or --to txt");
  }
  if (options.ocr) {
    if (!abic::ocr::available()) {
      throw UsageError("--ocr: " + abic::ocr::unavailable_reason());
    }
    if (std::string e = abic::ocr::check_languages(options.ocr_lang); !e.empty()) {
      throw UsageError("--ocr-lang: " + e);
    }
    if (decode.count("--manifest") != 0 || !options.output_dir.empty()) {
      // The roads through many files write PDF or text outputs alone with --ocr.
      abic::archive::DocumentFormat format;
      const bool pdf_out = abic::archive::document_format_named(options.to, format) &&
                           format == abic::archive::DocumentFormat::pdf;
      if (!pdf_out && !text_out) {
        throw UsageError(
            "--ocr adds the text to PDF documents: give --to pdf, or --to txt for the text alone");
      }
      // A language without data is said once, before any row is read.
      std::unique_ptr<abic::ocr::Engine> engine;
      if (std::string e = abic::ocr::Engine::open(options.ocr_lang, engine); !e.empty()) {
        std::fprintf(stderr, "abic: --ocr-lang %s: %s\n", options.ocr_lang.c_str(), e.c_str());
        return 1;
      }
    }
  }
  if (options.keep_good_pages && decode.count("--manifest") == 0) {
    throw UsageError("--keep-good-pages belongs with --manifest FILE and --to pdf, tif or txt");
  }
  if (decode.count("--manifest") != 0) {
    for (const char* single : {"--width", "--height", "--grey", "files"}) {
      if (decode.count(single) != 0) {
        throw UsageError(std::string("--manifest gives every file and size; ") +
                         (single[0] == '-' ? single : "IN and OUT") + " cannot be given too");
      }
    }
  } else if (!options.document.empty()) {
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
    return abic::tool::run_folder_decode(options);
  } else if (!given.jobs.empty() || options.skip_existing || options.verbose) {
    throw UsageError(
        "--jobs, --skip-existing and --verbose belong with --manifest FILE or "
        "--output-dir DIR");
  } else {
    if (options.files.size() > 2) {
      throw UsageError("decode takes IN and OUT (or --output-dir DIR and the files to decode)");
    }
    if (!options.files.empty()) options.input = options.files[0];
    if (options.files.size() == 2) options.output = options.files[1];
  }
  if (!options.document.empty()) return abic::tool::run_document_decode(options);
  return abic::tool::run_decode(options);
}

Command decode_command(CLI::App& app) {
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
  return {decode, [given, decode]() { return run_decode_given(*given, *decode); }};
}

Command verify_command(CLI::App& app) {
  struct Given {
    std::vector<std::string> files;
    std::string pixels, jobs;
    bool json = false;
    abic::tool::ManifestVerifyOptions manifest;
    bool quiet = false;
    KindGiven kind;
  };
  auto given = std::make_shared<Given>();
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Encode and decode each image in memory (every image of a file that holds several), check "
      "every pixel, and print the ratio and the speed. Without FILE, check the image on standard "
      "input. With --manifest, check that every row's ABIC data is exactly an image of the row's "
      "size, writing nothing; exit status 1 when any row is bad.");
  verify->allow_extras();
  verify->add_option("files", given->files, "images to check ('-': standard input)")->type_name("");
  verify
      ->add_option("--max-pixels", given->pixels,
                   "refuse images of more than N pixels before reading their pixels (default: "
                   "none, 268435456 with --manifest)")
      ->type_name("N");
  verify->add_flag("--json", given->json,
                   "print a JSON line per image on standard output, the report on standard error");
  verify
      ->add_option("--manifest", given->manifest.manifest,
                   "check every row of this CSV manifest (paths relative to its folder)")
      ->type_name("FILE");
  verify
      ->add_option("-j,--jobs", given->jobs,
                   "with --manifest: rows checked at once, 1 to 4096 (default: one per core)")
      ->type_name("N");
  verify->add_flag("--verify-size", given->manifest.verify_size,
                   "with --manifest: also prove each size by encoding the decoded image again");
  verify->add_flag("-q,--quiet", given->quiet,
                   "print nothing but errors (with --manifest: the bad rows and the summary)");
  add_kind_options(verify, given->kind);
  return {verify, [given, verify]() {
            refuse_leftovers(*verify, "verify");
            if (verify->count("--manifest") != 0) {
              if (!given->files.empty()) {
                throw UsageError("--manifest gives every file; FILE cannot be given too");
              }
              abic::tool::ManifestVerifyOptions& options = given->manifest;
              options.jobs = job_count(given->jobs);
              options.json = given->json;
              options.quiet = given->quiet;
              options.max_pixels = pixel_limit(given->pixels);
              return abic::tool::run_manifest_verify(options);
            }
            if (!given->jobs.empty() || given->manifest.verify_size) {
              throw UsageError("--jobs and --verify-size belong with --manifest FILE");
            }
            return abic::tool::run_verify(given->files, pixel_limit(given->pixels), given->json,
                                          kind_choice(given->kind), given->quiet);
          }};
}

Command probe_command(CLI::App& app, const std::string& program) {
  struct Given {
    abic::tool::ProbeOptions options;
    std::string width, max_width, max_height, effort;
  };
  auto given = std::make_shared<Given>();
  abic::tool::ProbeOptions& prb = given->options;
  prb.program = program;
  CLI::App* probe = app.add_subcommand(
      "probe",
      "Find the size and kind of the image in each ABIC FILE from the data alone, and print them "
      "with the decode command. A size is reported only when re-encoding the image decoded at it "
      "gives back the data (zero bytes after it are padding); a tie between sizes is said. The "
      "common page widths are tried first, then every width up to --max-width, within a work "
      "budget that grows with the data's length (--effort raises it). Exit status 1 when some "
      "FILE fits no size.");
  probe->allow_extras();
  probe->add_option("files", prb.files, "ABIC files ('-': standard input)")->type_name("");
  probe->add_option("--width", given->width, "the width is known: find the height")->type_name("W");
  probe->add_flag("--grey,--gray", prb.grey, "the data is a 4-bit grey image");
  probe->add_option("--max-width", given->max_width, "widest width tried (default: 20000)")
      ->type_name("N");
  probe
      ->add_option("--max-height", given->max_height,
                   "most rows decoded at each width (default: 65536)")
      ->type_name("N");
  probe
      ->add_option("--effort", given->effort,
                   "the search's work budget, which grows with the data's length, times X "
                   "(default: 1)")
      ->type_name("X");
  probe->add_flag("--all", prb.all, "list every size that fits, not only the first");
  probe->add_flag("--json", prb.json, "one JSON object a line for each FILE");
  probe
      ->add_option("--write-manifest", prb.write_manifest,
                   "write (or update) this CSV manifest with a row for every FILE whose size is "
                   "proven and clear, paths relative to its folder")
      ->type_name("M");
  probe->add_flag("--pages-from-names", prb.pages_from_names,
                  "with --write-manifest: files named STEM-N.abic, as a batch names the images of "
                  "a file of several, become page N of document STEM when two or more share STEM");
  probe->add_flag("-q,--quiet", prb.quiet,
                  "print nothing but errors: the exit status says whether every FILE fits a size");
  return {probe, [given, probe]() {
            refuse_leftovers(*probe, "probe");
            abic::tool::ProbeOptions& options = given->options;
            if (options.pages_from_names && options.write_manifest.empty()) {
              throw UsageError("--pages-from-names belongs with --write-manifest M");
            }
            if (!given->width.empty()) {
              options.width =
                  static_cast<int32_t>(whole_number("--width", given->width, 1, INT32_MAX - 7));
            }
            if (!given->max_width.empty()) {
              options.max_width =
                  static_cast<int32_t>(whole_number("--max-width", given->max_width, 1, 1000000));
            }
            if (!given->max_height.empty()) {
              options.max_height = static_cast<int32_t>(
                  whole_number("--max-height", given->max_height, 1, ABIC_PROBE_MAX_ROWS));
            }
            options.effort = effort_factor(given->effort);
            return abic::tool::run_probe(options);
          }};
}

Command info_command(CLI::App& app) {
  auto given = std::make_shared<abic::tool::InfoOptions>();
  CLI::App* info = app.add_subcommand(
      "info",
      "Say what each FILE is: an image file's format, size, kind, levels, pages and resolution; "
      "ABIC data's size and kind as its data proves them (or that no size fits), its bytes and "
      "ratio; anything else, what it is. Exit status 1 when some FILE cannot be read or is "
      "ABIC-like data that fits no size.");
  info->allow_extras();
  info->add_option("files", given->files, "files to describe")->type_name("");
  info->add_flag("--json", given->json, "one JSON object a line for each FILE");
  return {info, [given, info]() {
            refuse_leftovers(*info, "info");
            if (given->files.empty()) throw UsageError("info needs the files to describe");
            return abic::tool::run_info(*given);
          }};
}

// abic --list-options (not in the help): a line for every option of every command, as the parser
// holds it, for the test that checks the manual page and the guide against the tool: the command,
// a TAB, the option's names ("-o,--output-dir"), a TAB and the default its help gives (the text
// after "default: " up to the closing parenthesis, or nothing).
int list_options(const std::vector<Command>& commands) {
  for (const Command& command : commands) {
    for (const CLI::Option* opt : command.parser->get_options()) {
      if (opt->get_lnames().empty()) continue;  // the files
      std::string names;
      for (const std::string& s : opt->get_snames()) names += (names.empty() ? "-" : ",-") + s;
      for (const std::string& l : opt->get_lnames()) names += (names.empty() ? "--" : ",--") + l;
      const std::string& text = opt->get_description();
      std::string fallback;
      if (const size_t at = text.find("(default: "); at != std::string::npos) {
        const size_t from = at + 10;
        // The closing parenthesis of this one, past any pair within.
        size_t end = from;
        for (int depth = 0; end < text.size() && (depth > 0 || text[end] != ')'); ++end) {
          depth += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
        }
        fallback = text.substr(from, end - from);
      }
      std::printf("%s\t%s\t%s\n", command.parser->get_name().c_str(), names.c_str(),
                  fallback.c_str());
    }
  }
  return report_stdout_failure();
}

// Parses the command line and runs the command it names; usage mistakes give exit status 2.
// The first "--" after the command word ends its options: every word after it is a file, even
// one that starts with '-'. The parser sees only the words before it; the rest join the
// command's files after.
int dispatch(CLI::App& app, const std::vector<Command>& commands, int argc, char** argv) {
  int parsed = argc;
  if (argc > 1 && argv[1][0] != '-') {
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--") == 0) {
        parsed = i;
        break;
      }
    }
  }
  try {
    try {
      app.parse(parsed, argv);
      if (parsed < argc) {
        for (const Command& command : commands) {
          if (!command.parser->parsed()) continue;
          CLI::Option* files = command.parser->get_option_no_throw("files");
          if (files == nullptr) break;
          for (int i = parsed + 1; i < argc; ++i) files->add_result(argv[i]);
          files->run_callback();
        }
      }
    } catch (const CLI::Success& e) {
      const int code = app.exit(e);  // --help or --version
      return report_stdout_failure() != 0 ? 1 : code;
    } catch (const CLI::ParseError& e) {
      throw UsageError(parse_error_text(e));
    }
    if (app.get_subcommands().empty()) {
      refuse_leftovers(app, "");
      throw UsageError("a command is required: encode, decode, verify, probe or info");
    }
    if (app.get_subcommands().size() > 1)
      throw UsageError("give one command at a time (a file named like a command is ./NAME)");
    refuse_leftovers(app, "");
    int status = 2;
    for (const Command& command : commands) {
      if (command.parser->parsed()) status = command.run();
    }
    // A command that failed has said why; standard output is judged only after a success.
    if (status != 0) return status;
    return report_stdout_failure() != 0 ? 1 : status;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "abic: %s (see 'abic --help')\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::string text = e.what();
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "abic: %s\n", text.c_str());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries images and JSON lines: the library's notice of data that ran out,
  // which it would print there once, is never printed; the tool reports such data itself.
  bytestring_set_warned();
  // Before any file is opened: no output may get the number of a closed standard descriptor.
  abic::imageio::open_standard_descriptors();
  abic::imageio::remove_temporaries_on_signals();
  // The outputs of a file of many images stay open, unnamed, until every image is coded: the
  // descriptors allowed are raised to the most the system lets this process have.
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  CLI::App app{"Compress bi-level and 4-bit grey images with ABIC, and restore them.", "abic"};
  app.formatter(std::make_shared<Help>());
  app.set_version_flag("--version", std::string("abic ") + abic_version());
  app.allow_extras();
  app.footer(
      "ABIC data holds no size: keep the width, height and kind that encode prints. When they are "
      "lost, 'abic probe' finds them from the data.\nRun 'abic COMMAND --help' for a command's "
      "options.");

  const std::string program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "abic";
  const std::vector<Command> commands = {encode_command(app, program), decode_command(app),
                                         verify_command(app), probe_command(app, program),
                                         info_command(app)};
  if (argc == 2 && std::strcmp(argv[1], "--list-options") == 0) return list_options(commands);
  // The parser would call an unknown first word a stray argument; name it for what it is.
  if (argc > 1 && argv[1][0] != '-' &&
      std::none_of(commands.begin(), commands.end(),
                   [&](const Command& c) { return c.parser->check_name(argv[1]); })) {
    std::fprintf(stderr,
                 "abic: unknown command '%s'; the commands are encode, decode, verify, probe and "
                 "info "
                 "(see 'abic --help')\n",
                 argv[1]);
    return 2;
  }
  return dispatch(app, commands, argc, argv);
}
