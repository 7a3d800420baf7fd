// abic: compresses scanned pages and other bi-level or 4-bit grey images into ABIC data and
// restores them, through the ABIC codec class exactly as an imaging host uses it.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>

#include <abic/version.h>

#include "../../imageio/output_file.h"
#include "commands.h"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace abic::tool;
  using namespace abic::imageio;
  // Before any file is opened: no output may get the number of a closed standard descriptor.
  open_standard_descriptors();
  remove_temporaries_on_signals();

  CLI::App app{"Compress bi-level and 4-bit grey images with ABIC, and restore them.", "abic"};
  app.formatter(std::make_shared<Help>());
  app.set_version_flag("--version", std::string("abic ") + abic_version());
  app.allow_extras();
  app.footer(
      "ABIC data holds no size: keep the width, height and kind that encode prints. When they are "
      "lost, 'abic probe' finds them from the data.\nRun 'abic COMMAND --help' for a command's "
      "options.");

  EncodeOptions enc;
  enc.program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "abic";
  std::string jobs_text;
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
      ->add_option("files", enc.files,
                   "IN OUT, or with --output-dir the FILEs to encode ('-': standard input or "
                   "output)")
      ->type_name("");
  encode->add_option("-o,--output-dir", enc.output_dir, "encode each FILE into DIR (batch)")
      ->type_name("DIR");
  encode
      ->add_option("-j,--jobs", jobs_text,
                   "files coded at once in a batch, 1 to 4096 (default: one per core)")
      ->type_name("N");
  encode->add_flag("-q,--quiet", enc.quiet, "print nothing but errors");
  std::string enc_pixels_text;
  encode
      ->add_option("--max-pixels", enc_pixels_text,
                   "refuse images of more than N pixels before reading their pixels (default: "
                   "none, 268435456 in a batch)")
      ->type_name("N");
  encode->add_flag("--json", enc.json,
                   "print a JSON line per image on standard output (needs OUT or --output-dir)");

  DecodeOptions dec;
  dec.input = "-";
  dec.output = "-";
  std::string width_text, height_text;
  CLI::App* decode = app.add_subcommand(
      "decode",
      "Write the image in ABIC file IN to OUT: .pbm (P4), .pgm (P5, maxval 15), .png or .tif "
      "(CCITT G4, or 4-bit grey with Deflate) by OUT's name or --to; PBM or PGM for .pnm and for "
      "standard output. Without OUT, write to standard output; without IN either, read standard "
      "input. The size must be the one given at encoding; without --width and --height it is "
      "found from the data (with --width alone, the height), and a size the data does not fit "
      "exactly is refused. With --manifest, decode every row of a manifest "
      "(file,width,height,kind, as a batch encode writes it) into DIR/STEM.EXT in parallel.");
  decode->allow_extras();
  decode->add_option("--width", width_text, "image width in pixels")->type_name("W");
  decode->add_option("--height", height_text, "image height in rows")->type_name("H");
  decode->add_flag("--grey,--gray", dec.grey, "the data is a 4-bit grey image (default: bi-level)");
  bool no_size_check = false;
  decode->add_flag("--no-size-check", no_size_check,
                   "decode even when the data does not fit the size exactly (damaged data)");
  decode->add_option("--to", dec.to, "output format: pbm, pgm, png or tif (default: by OUT's name)")
      ->type_name("FORMAT");
  std::string dec_pixels_text;
  decode
      ->add_option("--max-pixels", dec_pixels_text,
                   "refuse a width x height of more than N pixels before reading the data "
                   "(default: none, 268435456 with --manifest)")
      ->type_name("N");
  decode
      ->add_option("--manifest", dec.manifest,
                   "decode every row of this CSV manifest (paths relative to its folder)")
      ->type_name("FILE");
  decode->add_option("-o,--output-dir", dec.output_dir, "with --manifest: the folder to write to")
      ->type_name("DIR");
  std::string decode_jobs_text;
  decode
      ->add_option("-j,--jobs", decode_jobs_text,
                   "with --manifest: files decoded at once, 1 to 4096 (default: one per core)")
      ->type_name("N");
  decode->add_flag("-q,--quiet", dec.quiet, "with --manifest: print nothing but errors");
  decode->add_flag("--json", dec.json, "print a JSON line per file on standard output");
  decode->add_option("input", dec.input, "ABIC file ('-': standard input)")->type_name("");
  decode->add_option("output", dec.output, "image file ('-': standard output)")->type_name("");

  std::vector<std::string> verify_files;
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Encode and decode each image in memory (every image of a file that holds several), check "
      "every pixel, and print the ratio and the speed. Without FILE, check the image on standard "
      "input.");
  verify->allow_extras();
  verify->add_option("files", verify_files, "images to check ('-': standard input)")->type_name("");
  std::string verify_pixels_text;
  verify
      ->add_option("--max-pixels", verify_pixels_text,
                   "refuse images of more than N pixels before reading their pixels (default: "
                   "none)")
      ->type_name("N");
  bool verify_json = false;
  verify->add_flag("--json", verify_json,
                   "print a JSON line per image on standard output, the report on standard error");

  ProbeOptions prb;
  prb.program = enc.program;
  std::string probe_width, probe_max_width, probe_max_height;
  CLI::App* probe = app.add_subcommand(
      "probe",
      "Find the size and kind of the image in each ABIC FILE from the data alone (it ends exactly "
      "after the last row only at the size of the encode), and print them with the decode "
      "command. The common page widths are tried first, then every width up to --max-width. "
      "Exit status 1 when some FILE fits no size.");
  probe->allow_extras();
  probe->add_option("files", prb.files, "ABIC files ('-': standard input)")->type_name("");
  probe->add_option("--width", probe_width, "the width is known: find the height")->type_name("W");
  probe->add_flag("--grey,--gray", prb.grey, "the data is a 4-bit grey image");
  probe->add_option("--max-width", probe_max_width, "widest width tried (default: 20000)")
      ->type_name("N");
  probe
      ->add_option("--max-height", probe_max_height,
                   "most rows decoded at each width (default: 65536)")
      ->type_name("N");
  probe->add_flag("--all", prb.all, "list every size that fits, not only the first");
  probe->add_flag("--json", prb.json, "one JSON object a line for each FILE");

  // The parser would call an unknown first word a stray argument; name it for what it is.
  if (argc > 1 && argv[1][0] != '-' && !encode->check_name(argv[1]) &&
      !decode->check_name(argv[1]) && !verify->check_name(argv[1]) && !probe->check_name(argv[1])) {
    std::fprintf(stderr,
                 "abic: unknown command '%s'; the commands are encode, decode, verify and probe "
                 "(see 'abic --help')\n",
                 argv[1]);
    return 2;
  }
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::Success& e) {
      const int code = app.exit(e);  // --help or --version
      return report_stdout_failure() != 0 ? 1 : code;
    } catch (const CLI::ParseError& e) {
      throw UsageError(parse_error_text(e));
    }
    if (app.get_subcommands().empty()) {
      refuse_leftovers(app, "");
      throw UsageError("a command is required: encode, decode, verify or probe");
    }
    if (app.get_subcommands().size() > 1)
      throw UsageError("give one command at a time (a file named like a command is ./NAME)");
    refuse_leftovers(app, "");

    int status = 2;
    if (encode->parsed()) {
      refuse_leftovers(*encode, "encode");
      if (!jobs_text.empty()) {
        enc.jobs = static_cast<unsigned>(whole_number("--jobs", jobs_text, 1, 4096));
      }
      if (!enc_pixels_text.empty()) {
        enc.max_pixels =
            static_cast<uint64_t>(whole_number("--max-pixels", enc_pixels_text, 1, INT64_MAX));
      }
      // The parser's own copies of the arguments are no longer needed: a batch of many files
      // holds them once, in `enc`.
      app.clear();
      status = run_encode(enc);
    } else if (decode->parsed()) {
      refuse_leftovers(*decode, "decode");
      if (!decode_jobs_text.empty()) {
        dec.jobs = static_cast<unsigned>(whole_number("--jobs", decode_jobs_text, 1, 4096));
      }
      if (!width_text.empty()) dec.width = whole_number("--width", width_text, 1, INT32_MAX);
      if (!height_text.empty()) dec.height = whole_number("--height", height_text, 1, INT32_MAX);
      dec.size_check = !no_size_check;
      if (!dec_pixels_text.empty()) {
        dec.max_pixels =
            static_cast<uint64_t>(whole_number("--max-pixels", dec_pixels_text, 1, INT64_MAX));
      }
      const bool batch = decode->count("--manifest") != 0;
      if (batch) {
        for (const char* single : {"--width", "--height", "--grey", "input", "output"}) {
          if (decode->count(single) != 0) {
            throw UsageError(std::string("--manifest gives every file and size; ") +
                             (single[0] == '-' ? single : "IN and OUT") + " cannot be given too");
          }
        }
        status = run_decode(dec);
      } else if (!dec.output_dir.empty() || !decode_jobs_text.empty() || dec.quiet) {
        throw UsageError("--output-dir, --jobs and --quiet belong with --manifest FILE");
      } else {
        status = run_decode(dec);
      }
    } else if (probe->parsed()) {
      refuse_leftovers(*probe, "probe");
      if (!probe_width.empty()) {
        prb.width = static_cast<int32_t>(whole_number("--width", probe_width, 1, INT32_MAX - 7));
      }
      if (!probe_max_width.empty()) {
        prb.max_width =
            static_cast<int32_t>(whole_number("--max-width", probe_max_width, 1, 1000000));
      }
      if (!probe_max_height.empty()) {
        prb.max_height = static_cast<int32_t>(
            whole_number("--max-height", probe_max_height, 1, ABIC_PROBE_MAX_ROWS));
      }
      status = run_probe(prb);
    } else if (verify->parsed()) {
      refuse_leftovers(*verify, "verify");
      uint64_t verify_max_pixels = 0;
      if (!verify_pixels_text.empty()) {
        verify_max_pixels =
            static_cast<uint64_t>(whole_number("--max-pixels", verify_pixels_text, 1, INT64_MAX));
      }
      status = run_verify(verify_files, verify_max_pixels, verify_json);
    }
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
