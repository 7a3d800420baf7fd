// The names the commands give their outputs and print in their commands.
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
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
  if (text.empty()) return "''";
  bool plain = true;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string("_./:=@%+,-").find(c) != std::string::npos;
    if (!ok) plain = false;
  }
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string restore_name(const std::string& input, bool grey) {
  if (input == "-") return "-";
  OutputFormat format;
  if (output_format_for(input, grey ? PixelKind::grey4 : PixelKind::bilevel, format).empty()) {
    return input;
  }
  const size_t slash = input.find_last_of('/');
  const size_t dot = input.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? input.substr(0, dot) : input) + (grey ? ".pgm" : ".pbm");
}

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

std::string_view batch_output_stem(std::string_view input) {
  const size_t slash = input.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? input : input.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

std::string batch_output_name(const std::string& dir, const std::string& input, int image) {
  std::string base(batch_output_stem(input));
  if (image > 0) base += "-" + std::to_string(image);
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + base + ".abic";
}

namespace {

// The number field at pattern[i], if one starts there: its length, its width and whether it is
// padded with zeros.
bool number_field_at(const std::string& pattern, size_t i, size_t& length, int& width,
                     bool& zeros) {
  if (pattern[i] != '%') return false;
  size_t j = i + 1;
  zeros = j < pattern.size() && pattern[j] == '0';
  if (zeros) ++j;
  width = 0;
  size_t digits = 0;
  while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 2) {
    width = width * 10 + (pattern[j++] - '0');
    ++digits;
  }
  if (j >= pattern.size() || pattern[j] != 'd') return false;
  if (zeros && digits == 0) return false;  // "%0d" is no field
  length = j + 1 - i;
  return true;
}

}  // namespace

bool has_number_field(const std::string& pattern) {
  size_t length = 0;
  int width = 0;
  bool zeros = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (number_field_at(pattern, i, length, width, zeros)) return true;
  }
  return false;
}

std::string numbered_name(const std::string& pattern, int number) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    size_t length = 0;
    int width = 0;
    bool zeros = false;
    if (number_field_at(pattern, i, length, width, zeros)) {
      std::string digits = std::to_string(number);
      if (digits.size() < static_cast<size_t>(width)) {
        digits.insert(0, static_cast<size_t>(width) - digits.size(), zeros ? '0' : ' ');
      }
      name += digits;
      i += length - 1;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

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
