/*
 * Builds JSON text by appending to a string and sends it out one object at a time. Every add call
 * passes the field's name through key and then appends the value in JSON form to body_, which
 * holds the fields without their braces until line() wraps them. JsonLines::write sends that line
 * while holding its mutex and keeps the first failure in error_, which stops later writes.
 */
#include "json.h"

#include <cmath>
#include <cstdio>

#include "../../imageio/byte_io.h"
#include "../../imageio/output_file.h"

namespace abic::tool {

using namespace abic::imageio;

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      // A byte of no UTF-8 sequence, 0x80 to 0xFF, as the lone surrogate U+DC80 to U+DCFF:
      // no valid UTF-8 text gives one, so the name's bytes come back exactly (Python's
      // surrogateescape: text.encode("utf-8", "surrogateescape")).
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
      out += escaped;
      ++i;
      continue;
    }
    // A multi-byte sequence is copied whole, so the switch below sees only ASCII.
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

void JsonObject::key(const char* name) {
  // An empty body_ marks the first field, which takes no separator. Names are not checked for
  // repeats.
  if (!body_.empty()) body_ += ", ";
  body_ += json_quote(name) + ": ";
}

JsonObject& JsonObject::add(const char* name, const std::string& value) {
  key(name);
  body_ += json_quote(value);
  return *this;
}

JsonObject& JsonObject::add(const char* name, int64_t value) {
  key(name);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::add(const char* name, bool value) {
  key(name);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::add_json(const char* name, const std::string& json) {
  key(name);
  // The text goes in unquoted and unchecked, so the caller must pass valid JSON.
  body_ += json.empty() ? std::string("null") : json;
  return *this;
}

JsonObject& JsonObject::add_null(const char* name) {
  key(name);
  body_ += "null";
  return *this;
}

JsonObject& JsonObject::add(const char* name, double value) {
  key(name);
  // JSON has no literal for NaN or infinity.
  if (!std::isfinite(value)) {
    body_ += "null";
    return *this;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  body_ += text;
  return *this;
}

std::string JsonLines::write(const JsonObject& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error_.empty()) return error_;
  const std::string text = object.line();
  if (std::string e = write_all(fd_, text.data(), text.size()); !e.empty()) {
    error_ = "cannot write to standard output: " + e;
  }
  return error_;
}

}  // namespace abic::tool
