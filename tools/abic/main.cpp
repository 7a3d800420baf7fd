// abic: compresses scanned pages and other bi-level or 4-bit grey images into ABIC data and
// restores them, through the ABIC codec class exactly as an imaging host uses it.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <abic/version.h>

#include "commands.h"

namespace {

// A parser message on one line.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Checks a --width or --height value: a whole number from 1 to the codec's signed 32-bit limit.
CLI::Validator image_size() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        int64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [p, ec] = std::from_chars(text.data(), end, value);
        if (ec == std::errc::result_out_of_range) return "'" + text + "' is too large";
        if (ec != std::errc() || p != end) return "'" + text + "' is not a whole number";
        if (value < 1) return "must be 1 or more, not " + text;
        if (value > INT32_MAX) return "'" + text + "' is too large (at most 2147483647)";
        return {};
      },
      "", "image size");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace abic::tool;

  CLI::App app{"Compress bi-level and 4-bit grey images with ABIC, and restore them.", "abic"};
  app.set_version_flag("--version", std::string("abic ") + abic_version());
  app.require_subcommand(1, 1);
  app.footer(
      "ABIC data holds no size: keep the width, height and kind that encode prints, they are "
      "needed to decode.\nRun 'abic COMMAND --help' for a command's options.");

  EncodeOptions enc;
  enc.program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "abic";
  CLI::App* encode = app.add_subcommand(
      "encode",
      "Write the bare ABIC data of image IN (PBM, PGM, PPM, PNG or TIFF, told by content) to OUT, "
      "and print on standard error the size, the bytes, the ratio and the decode command that "
      "restores the file. A file of several images (a PNM stream, a multi-page TIFF) needs an OUT "
      "holding %d, which numbers the files from 1. With --output-dir, encode every FILE into "
      "DIR/NAME.abic (DIR/NAME-N.abic for several images) in parallel.");
  encode
      ->add_option("files", enc.files,
                   "IN OUT, or with --output-dir the FILEs to encode ('-': "
                   "standard input or output)")
      ->type_name("IN OUT | FILE...");
  encode->add_option("-o,--output-dir", enc.output_dir, "encode each FILE into DIR (batch)")
      ->type_name("DIR");
  encode
      ->add_option("-j,--jobs", enc.jobs, "files coded at once in a batch (default: one per core)")
      ->check(CLI::Range(1u, 4096u))
      ->type_name("N");
  encode->add_flag("-q,--quiet", enc.quiet, "print nothing but errors");

  DecodeOptions dec;
  CLI::App* decode = app.add_subcommand(
      "decode",
      "Write the image in ABIC file IN to OUT: .pbm (P4), .pgm (P5, maxval 15), .png or .tif "
      "(CCITT G4, or 4-bit grey with Deflate) by OUT's name or --to; PBM or PGM for '-' "
      "(standard output). The size must be the one given at encoding.");
  decode->add_option("--width", dec.width, "image width in pixels")
      ->required()
      ->check(image_size())
      ->type_name("W");
  decode->add_option("--height", dec.height, "image height in rows")
      ->required()
      ->check(image_size())
      ->type_name("H");
  decode->add_flag("--grey,--gray", dec.grey, "the data is a 4-bit grey image (default: bi-level)");
  decode->add_option("--to", dec.to, "output format: pbm, pgm, png or tif (default: by OUT's name)")
      ->type_name("FORMAT");
  decode->add_option("input", dec.input, "ABIC file ('-': standard input)")
      ->required()
      ->type_name("IN");
  decode->add_option("output", dec.output, "image file ('-': standard output)")
      ->required()
      ->type_name("OUT");

  std::vector<std::string> verify_files;
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Encode and decode each image in memory (every image of a file that holds several), check "
      "every pixel, and print the ratio and the speed.");
  verify->add_option("files", verify_files, "images to check ('-': standard input)")
      ->required()
      ->type_name("FILE...");

  // The parser would call an unknown first word a stray argument; name it for what it is.
  if (argc > 1 && argv[1][0] != '-' && !encode->check_name(argv[1]) &&
      !decode->check_name(argv[1]) && !verify->check_name(argv[1])) {
    std::fprintf(stderr,
                 "abic: unknown command '%s'; the commands are encode, decode and verify (see "
                 "'abic --help')\n",
                 argv[1]);
    return 2;
  }
  if (argc <= 1) {
    std::fprintf(stderr,
                 "abic: a command is required: encode, decode or verify (see 'abic --help')\n");
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help or --version
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "abic: %s (see 'abic --help')\n", one_line(e.what()).c_str());
    return 2;
  }

  try {
    if (encode->parsed()) return run_encode(enc);
    if (decode->parsed()) return run_decode(dec);
    if (verify->parsed()) return run_verify(verify_files);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "abic: %s (see 'abic --help')\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "abic: %s\n", one_line(e.what()).c_str());
    return 1;
  }
  return 2;
}
