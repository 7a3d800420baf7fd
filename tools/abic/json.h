// One JSON object per line, for scripts that read the tool's --json output.
#ifndef ABIC_TOOLS_JSON_H
#define ABIC_TOOLS_JSON_H

#include <cstdint>
#include <mutex>
#include <string>

namespace abic::tool {

// The text as a JSON string literal, quotes included. Each byte that is not part of valid UTF-8
// (0x80 to 0xFF) becomes the escape of the lone surrogate U+DC80 to U+DCFF, so that any file name
// gives a line a JSON reader accepts and its bytes can be recovered exactly.
std::string json_quote(const std::string& text);

// Builds one object, field by field, in the order added.
class JsonObject {
 public:
  JsonObject& add(const char* key, const std::string& value);
  JsonObject& add(const char* key, const char* value) { return add(key, std::string(value)); }
  JsonObject& add(const char* key, int64_t value);
  JsonObject& add(const char* key, double value);
  JsonObject& add(const char* key, bool value);
  // A field whose value is JSON text made by the caller: a number as the tool prints it
  // elsewhere ("12.3"), or an array of objects; null when the text is empty.
  JsonObject& add_json(const char* key, const std::string& json);
  // A field whose value is not known: null.
  JsonObject& add_null(const char* key);
  // The object and a line feed.
  std::string line() const { return "{" + body_ + "}\n"; }

 private:
  void key(const char* name);
  std::string body_;
};

// Whole lines to a descriptor, one writer at a time, so that lines of several threads never mix.
class JsonLines {
 public:
  explicit JsonLines(int fd) : fd_(fd) {}
  // Writes the line; returns an empty string or the reason it could not be written (kept, so
  // that later lines are not attempted).
  std::string write(const JsonObject& object);
  const std::string& error() const { return error_; }

 private:
  std::mutex mutex_;
  int fd_;
  std::string error_;
};

}  // namespace abic::tool

#endif
