// JSON lines: strings quoted for any file name, numbers as the tool writes them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/abic/json.h"

namespace {

TEST(Json, StringsAreQuotedForAnyFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.abic", "\"plain.abic\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8: a lone continuation, a cut sequence, an overlong form, a
      // surrogate.
      {"a\x80z", "\"a\\udc80z\""},
      {"b\xE2\x82", "\"b\\udce2\\udc82\""},
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},
      {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(abic::tool::json_quote(text), quoted) << text;
  abic::tool::JsonObject o;
  o.add("file", "x").add("n", int64_t{-5}).add("s", 0.25);
  EXPECT_EQ(o.line(), "{\"file\": \"x\", \"n\": -5, \"s\": 0.250000}\n");
}

}  // namespace
