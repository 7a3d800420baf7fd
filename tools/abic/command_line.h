// The pieces every command's parser shares: the help layout, the whole numbers and factors the
// options take, the words a parser leaves over, its complaints in the tool's own words, and the
// options that choose the kind of the images read. Each command's line is read in main.cpp, the
// decode command's in decode_command.cpp.
#ifndef ABIC_TOOLS_COMMAND_LINE_H
#define ABIC_TOOLS_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "../../imageio/image.h"

namespace abic::tool::cli {

// CLI11's help layout with every text wrapped to fit 80 columns.
class Help : public CLI::Formatter {
 public:
  Help();
  std::string make_option_desc(const CLI::Option* opt) const override;
  std::string make_subcommand(const CLI::App* sub) const override;
  std::string make_description(const CLI::App* app) const override;
  std::string make_footer(const CLI::App* app) const override;
};

// One command of the tool: its parser, and what runs it once the command line is parsed (the
// checks the parser cannot make, then the command itself; it returns the exit status).
struct Command {
  CLI::App* parser = nullptr;
  std::function<int()> run;
};

// A whole number from `low` to `high` given to `option`, or a UsageError that says what is wrong.
int64_t whole_number(const std::string& option, const std::string& text, int64_t low, int64_t high);

// Words the parser did not take: an unknown option, or an argument too many (a UsageError).
void refuse_leftovers(const CLI::App& app, const std::string& command);

// The parser's complaint, said in the tool's own words. Its message starts with the option's
// name where there is one ("--width: 1 required W missing").
std::string parse_error_text(const CLI::ParseError& e);

// --effort X: a factor of the size search's budget, above 0 and at most 1000000 (default 1).
double effort_factor(const std::string& text);
// --max-pixels N (0: not given).
uint64_t pixel_limit(const std::string& text);
// --jobs N (0: not given, one per core).
unsigned job_count(const std::string& text);

// The options that choose the kind of the images read: --bi-level, --threshold N, --grey.
struct KindGiven {
  bool bilevel = false;
  bool grey = false;
  std::string threshold;
};
void add_kind_options(CLI::App* command, KindGiven& given);
imageio::KindChoice kind_choice(const KindGiven& given);

// The decode command: its options, and the checks and the road its run takes.
Command decode_command(CLI::App& app);

}  // namespace abic::tool::cli

#endif
