// The names the commands give their outputs and print in their commands.
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <abic/abic.h>

#include "../../archive/manifest.h"
#include "../../archive/worker_pool.h"
#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../decoding/size_search.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "progress.h"
#include "reports.h"

namespace abic::tool {

using namespace abic::archive;

using namespace abic::imageio;

std::string shell_quote(const std::string& text) {
  return quoted_name(text);
}

// The result starts with a space, so a caller appends it straight after its last option. When
// either name begins with '-' and is longer than one character, " -- " goes first so that the name
// is not read as an option; a lone "-" needs no such guard.
std::string command_files(const std::string& in, const std::string& out) {
  const auto option_like = [](const std::string& name) {
    return name.size() > 1 && name[0] == '-';
  };
  return std::string(option_like(in) || option_like(out) ? " -- " : " ") + shell_quote(in) + " " +
         shell_quote(out);
}

// An empty answer from output_format_for means the input's own name can hold this pixel kind, so
// it is returned unchanged. Otherwise the extension is replaced, or added where there is none: a
// refused "scans/a.xyz" becomes "scans/a.pgm" for grey and "scans/a.pbm" for bi-level.
std::string restore_name(const std::string& input, bool grey) {
  if (input == "-") return "-";
  OutputFormat format;
  if (output_format_for(input, grey ? PixelKind::grey4 : PixelKind::bilevel, format).empty()) {
    return input;
  }
  const size_t slash = input.find_last_of('/');
  const size_t dot = input.find_last_of('.');
  // A dot in a folder's name ("v1.2/page") or straight after the slash ("a/.page") starts no
  // extension; cutting there would lose part of the path.
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? input.substr(0, dot) : input) + (grey ? ".pgm" : ".pbm");
}

// Tries "page.pbm", then "page.restored.pbm", "page.restored-2.pbm" and so on, and returns the
// first that is neither taken nor the ABIC file itself. The loop has no upper bound: it ends only
// once `taken` answers false. Nothing is created here, so the name is free only as of that answer.
std::string fresh_restore_name(const std::string& input, bool grey, const std::string& abic_file,
                               const std::function<bool(const std::string&)>& taken) {
  const std::string plain = restore_name(input, grey);
  if (plain == "-") return plain;
  if (plain != abic_file && !taken(plain)) return plain;
  const size_t dot = plain.find_last_of('.');  // restore_name always gives an extension
  const std::string stem = plain.substr(0, dot);
  const std::string ext = plain.substr(dot);
  for (int n = 1;; ++n) {
    std::string name = stem + ".restored";
    if (n > 1) name.append("-").append(std::to_string(n));
    name += ext;
    if (name != abic_file && !taken(name)) return name;
  }
}

// Splits "scans/fax-12.abic" into stem "fax" and page 12. The folder is dropped, so equal stems in
// different folders come out the same. `stem` and `page` are written only when the result is true.
bool batch_page_of_name(std::string_view file, std::string& stem, int64_t& page) {
  const size_t slash = file.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
  constexpr std::string_view ext = ".abic";
  if (base.size() <= ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    const char c = base[base.size() - ext.size() + i];
    // The extension matches in either case. The cast matters because std::tolower is undefined for
    // negative char values, which bytes above 127 can be.
    if (std::tolower(static_cast<unsigned char>(c)) != ext[i]) return false;
  }
  const std::string_view name = base.substr(0, base.size() - ext.size());
  // The last dash splits the name, so "a-b-3" is page 3 of "a-b". The next check refuses an empty
  // stem ("-3") and an empty number ("a-").
  const size_t dash = name.find_last_of('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
  const std::string_view digits = name.substr(dash + 1);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number too large for int64_t sets `ec`, and trailing text as in "12a" leaves `end` short of
  // the last character. Pages count from 1, so 0 is refused; leading zeros pass, and "fax-007" is
  // page 7.
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 1 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  stem = std::string(name.substr(0, dash));
  page = n;
  return true;
}

namespace {

// The directive at pattern[i], which is a '%': its length and, for a number field, its width and
// whether it pads with zeros. A number field is "%d", "%Nd" or "%0Nd" with N from 1 to 99; "%%"
// is a literal '%' (`literal` set). Anything else that printf would read as a directive (flags,
// a width or precision, a length or a conversion letter) is none of these: length 0, and the
// caller refuses the name. A '%' before any other character, or at the end, is itself.
struct Directive {
  size_t length = 0;
  int width = 0;
  bool zeros = false;
  bool literal = false;
  bool field = false;
};

Directive directive_at(const std::string& pattern, size_t i) {
  Directive d;
  size_t j = i + 1;
  if (j < pattern.size() && pattern[j] == '%') {
    d.length = 2;
    d.literal = true;
    return d;
  }
  const auto printf_char = [](char c) {
    return std::strchr("-+ #0123456789.*'", c) != nullptr || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  if (j >= pattern.size() || !printf_char(pattern[j])) {
    d.length = 1;
    d.literal = true;  // a '%' that starts no directive
    return d;
  }
  // A first '0' is the padding flag and not part of the width: "%03d" has width 3 with zeros.
  d.zeros = pattern[j] == '0';
  if (d.zeros) ++j;
  size_t digits = 0;
  // Stopping after three digits keeps the width from overflowing. In "%1234d" the '4' is left
  // where the 'd' should be, so the directive is refused.
  while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 3) {
    d.width = d.width * 10 + (pattern[j++] - '0');
    ++digits;
  }
  // Without digits "%d" is a field, but "%0d" is not, as it asks for padding to no width. With
  // digits the range check refuses "%00d" and "%100d".
  const bool width_fits = digits == 0 ? !d.zeros : d.width >= 1 && d.width <= 99;
  if (j < pattern.size() && pattern[j] == 'd' && width_fits) {
    d.length = j + 1 - i;
    d.field = true;
  }
  return d;
}

// The directive that starts at pattern[i], as written: up to its conversion letter.
std::string directive_text(const std::string& pattern, size_t i) {
  // Runs to the first letter and includes it, so "%-5.2f" is quoted whole in the error message.
  // With no letter left, the text goes to the end of the pattern, and std::min keeps the count
  // within it.
  size_t j = i + 1;
  while (j < pattern.size() &&
         !((pattern[j] >= 'a' && pattern[j] <= 'z') || (pattern[j] >= 'A' && pattern[j] <= 'Z'))) {
    ++j;
  }
  return pattern.substr(i, std::min(j + 1, pattern.size()) - i);
}

}  // namespace

std::string number_pattern_error(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    const Directive d = directive_at(pattern, i);
    if (d.length == 0) {
      return "the output name " + quoted_name(pattern) + " holds " +
             quoted_name(directive_text(pattern, i)) +
             ", which is no number field: number the files with %d, %3d (padded with blanks) "
             "or %03d (padded with zeros), a width of 1 to 99, and write %% for a literal %";
    }
    // The loop's own ++i adds the last step. Skipping the whole directive keeps the second '%' of
    // "%%d" from being read as the start of a field.
    i += d.length - 1;
  }
  return {};
}

bool has_number_field(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    const Directive d = directive_at(pattern, i);
    if (d.field) return true;
    // A refused directive has length 0; subtracting 1 would wrap around and bring the loop back to
    // this same '%' for ever.
    if (d.length != 0) i += d.length - 1;
  }
  return false;
}

// Every field in the pattern gets the same number. The width is a minimum: "p%03d.pbm" gives
// "p007.pbm" for 7 and "p1234.pbm" for 1234. A pattern that number_pattern_error refuses is not
// caught here; its '%' is copied as it stands.
std::string numbered_name(const std::string& pattern, int number) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // An ordinary character gets an empty Directive, with neither `field` nor `literal` set, and
    // so falls through to the plain copy.
    const Directive d = pattern[i] == '%' ? directive_at(pattern, i) : Directive{};
    if (d.field) {
      std::string digits = std::to_string(number);
      if (digits.size() < static_cast<size_t>(d.width)) {
        digits.insert(0, static_cast<size_t>(d.width) - digits.size(), d.zeros ? '0' : ' ');
      }
      name += digits;
      i += d.length - 1;
    } else if (d.literal) {
      name += '%';
      i += d.length - 1;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

// Puts the image number before the extension, so "fax.pbm" becomes "fax-3.pbm" for image 3. Unlike
// fresh_restore_name, it does not ask whether the name is taken.
std::string page_restore_name(const std::string& input, bool grey, int image) {
  const std::string whole = restore_name(input, grey);
  if (whole == "-") return whole;
  const size_t slash = whole.find_last_of('/');
  const size_t dot = whole.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const size_t at = has_ext ? dot : whole.size();
  return whole.substr(0, at) + "-" + std::to_string(image) + whole.substr(at);
}

}  // namespace abic::tool
