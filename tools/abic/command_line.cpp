/*
 * Formats the help text of a CLI::App and turns option text into checked values. The help side
 * overrides formatter hooks and sends descriptions and footers through one wrapping routine, sized
 * for 80 columns. On the value side, the converters take an option's text, treat an empty string
 * as "not given" where the option may be left out, and throw UsageError for text they cannot
 * accept. add_kind_options binds its flags to a KindGiven that kind_choice judges as a whole, so
 * the parse has to come between those two calls.
 */
#include "command_line.h"

#include <charconv>
#include <sstream>

#include <abic/probe.h>

#include "options.h"

namespace abic::tool::cli {

namespace {

// Beside the name column a description gets 80 - 26 - 1 = 53 characters, so a full line stops one
// short of the last column.
constexpr size_t kColumns = 80;
constexpr size_t kNameColumn = 26;

// The text broken into lines of at most `width` characters at spaces; line feeds stay.
std::string wrap(const std::string& text, size_t width) {
  // Words are split and joined again, so runs of spaces shrink to one and indentation is lost.
  // Empty lines inside the text survive, but one final line feed is dropped.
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
      // The 1 is the joining space: at width 53, a line of 47 takes a word of 5 but not one of 6.
      // A word longer than the width stays uncut on a line of its own.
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

}  // namespace

Help::Help() {
  // Must match the column the wrapping widths below are computed from, or wrapped descriptions no
  // longer fit beside the names.
  column_width(kNameColumn);
}

std::string Help::make_option_desc(const CLI::Option* opt) const {
  return wrap(opt->get_description(), kColumns - kNameColumn - 1);
}

std::string Help::make_subcommand(const CLI::App* sub) const {
  std::stringstream out;
  CLI::detail::format_help(out, sub->get_display_name(true),
                           wrap(sub->get_description(), kColumns - kNameColumn - 1), kNameColumn);
  return out.str();
}

std::string Help::make_description(const CLI::App* app) const {
  const std::string text = app->get_description();
  // Empty text is returned as it is, since the added line feeds would otherwise print blank lines.
  return text.empty() ? text : wrap(text, kColumns - 1) + "\n\n";
}

std::string Help::make_footer(const CLI::App* app) const {
  const std::string text = app->get_footer();
  return text.empty() ? text : wrap(text, kColumns - 1) + "\n";
}

// A whole number from `low` to `high` given to `option`, or a UsageError that says what is wrong.
int64_t whole_number(const std::string& option, const std::string& text, int64_t low,
                     int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  // Testing p == end here keeps trailing junk out of this message: with a limit of 4096, "5000" is
  // too large but "5000x" is not a whole number.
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
  // A lone "-" counts as an argument, not as an option.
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

// --effort X: a factor of the size search's budget, above 0 and at most 1000000 (default 1).
double effort_factor(const std::string& text) {
  if (text.empty()) return ABIC_PROBE_DEFAULT_EFFORT;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  // Written as !(value > 0) so that "nan", which from_chars accepts, is refused too; "inf" fails
  // the upper limit.
  if (ec != std::errc() || p != end || !(value > 0) || value > ABIC_PROBE_MAX_EFFORT) {
    throw UsageError("--effort '" + text + "' is not a number above 0 and at most 1000000");
  }
  return value;
}

uint64_t pixel_limit(const std::string& text) {
  // 0 stands for "not given" and cannot be typed, because the lowest accepted value is 1.
  return text.empty() ? 0 : static_cast<uint64_t>(whole_number("--max-pixels", text, 1, INT64_MAX));
}

unsigned job_count(const std::string& text) {
  return text.empty() ? 0 : static_cast<unsigned>(whole_number("--jobs", text, 1, 4096));
}

void add_kind_options(CLI::App* command, KindGiven& given) {
  // The parser keeps references to the fields of `given`, which must therefore outlive the parse.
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

imageio::KindChoice kind_choice(const KindGiven& given) {
  using Mode = imageio::KindChoice::Mode;
  imageio::KindChoice choice;
  if (given.bilevel && given.grey) throw UsageError("--bi-level and --grey cannot both be given");
  if (!given.threshold.empty() && !given.bilevel) {
    throw UsageError("--threshold belongs with --bi-level");
  }
  // The threshold is held as text so that a given 0 differs from none; without one, the choice
  // keeps its own default.
  if (!given.threshold.empty()) {
    choice.threshold_percent =
        static_cast<int>(whole_number("--threshold", given.threshold, 0, 100));
  }
  choice.mode = given.bilevel ? Mode::bilevel : given.grey ? Mode::grey : Mode::automatic;
  return choice;
}

}  // namespace abic::tool::cli
