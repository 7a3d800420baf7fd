// abic: compresses scanned pages and other bi-level or 4-bit grey images into ABIC data and
// restores them, through the ABIC codec class exactly as an imaging host uses it. This file reads
// the lines of encode, verify, probe and info and runs the command named; the decode command's
// line is read in decode_command.cpp, and the pieces every parser shares are in command_line.h.
#include <sys/resource.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <abic/bytestring.h>
#include <abic/version.h>

#include "../../imageio/output_file.h"
#include "../../ocr/recognise.h"
#include "command_line.h"
#include "commands.h"
#include "pdf_writer.h"
#include "probe.h"

namespace {

using abic::tool::UsageError;
using namespace abic::tool::cli;

int report_stdout_failure() {
  // Output to stdout is buffered, so a full disk or a closed pipe may show only when the buffer is
  // flushed. ferror also catches a failure of an earlier write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "abic: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

// The result pairs the subcommand with a closure that runs later, from dispatch. The closure holds
// `app` by reference and clears it, so the Command must not outlive the parser it was built on.
Command encode_command(CLI::App& app, const std::string& program) {
  struct Given {
    abic::tool::EncodeOptions options;
    // Numbers are read as text and converted in the closure by whole_number, so that a bad one is
    // reported in the tool's words and with its range.
    std::string jobs, pixels;
    KindGiven kind;
  };
  // On the heap because the parser writes to these fields after this function has returned. The
  // closure's copy of the pointer keeps them alive; without it the references held by the options
  // would dangle.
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
  // Makes the parser pass unknown words on, so that refuse_leftovers can name them.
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
            // Comes first, so that a mistyped option is reported before any complaint about the
            // values of the others.
            refuse_leftovers(*encode, "encode");
            given->options.kind = kind_choice(given->kind);
            given->options.jobs = job_count(given->jobs);
            given->options.max_pixels = pixel_limit(given->pixels);
            // Both flags matter only to a batch, and --output-dir is what makes a run a batch.
            // Given without it they are refused rather than silently ignored.
            if (given->options.output_dir.empty() &&
                (given->options.skip_existing || given->options.verbose)) {
              throw UsageError("--skip-existing and --verbose belong with --output-dir DIR");
            }
            // The parser's own copies of the arguments are no longer needed: a batch of many
            // files holds them once, in the options.
            app.clear();
            // The options were filled during parsing and by the conversions above, so clearing the
            // parser does not touch them. Checks that use count() or remaining() have to stay
            // ahead of the clear, which empties what they look at.
            return abic::tool::run_encode(given->options);
          }};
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
