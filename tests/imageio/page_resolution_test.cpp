// The resolution rule for pages nobody gave a resolution, and the parsing of given ones.
#include "imageio/page_resolution.h"

#include <gtest/gtest.h>

#include "common/papers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace {

using abic::imageio::Dpi;
using abic::imageio::DpiReason;
using abic::imageio::page_resolution;
using abic::imageio::PageResolution;

// One row of the table: a page size in pixels, the resolution given with it if there is one, and
// the expected answer. The text member is searched for as a substring, so a row pins only the
// words that matter.
struct RuleCase {
  int32_t width;
  int32_t height;
  std::optional<Dpi> given;
  Dpi want;
  DpiReason reason;
  const char* text;  // a part of the reason's text
};

class ResolutionRule : public ::testing::TestWithParam<RuleCase> {};

// The reason text is built from the result together with the same width and height, so each row
// checks the value, the reason code and the sentence made from them.
TEST_P(ResolutionRule, GivesTheResolutionAndWhy) {
  const RuleCase& c = GetParam();
  const auto r = page_resolution(c.width, c.height, c.given);
  EXPECT_EQ(r.dpi, c.want);
  EXPECT_EQ(r.reason, c.reason);
  const std::string text = dpi_reason_text(r, c.width, c.height);
  EXPECT_NE(text.find(c.text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ResolutionRule,
    ::testing::Values(
        // A given resolution wins over every rule; one that is not set is no resolution.
        RuleCase{1728, 2287, Dpi{300, 300}, {300, 300}, DpiReason::given, "given"},
        RuleCase{1728, 2287, Dpi{0, 300}, {204, 196}, DpiReason::fax_fine, "fine"},
        // Fax widths: fine mode, or standard mode at the heights of whole standard-mode pages.
        RuleCase{1728, 2287, std::nullopt, {204, 196}, DpiReason::fax_fine, "fax width 1728 (A4"},
        RuleCase{1728, 1143, std::nullopt, {204, 98}, DpiReason::fax_standard, "standard-mode"},
        RuleCase{1728, 1078, std::nullopt, {204, 98}, DpiReason::fax_standard, "height 1078"},
        RuleCase{1728, 1160, std::nullopt, {204, 98}, DpiReason::fax_standard, "standard"},
        RuleCase{1728, 1250, std::nullopt, {204, 196}, DpiReason::fax_fine, "fine"},
        RuleCase{1728, 600, std::nullopt, {204, 196}, DpiReason::fax_fine, "fine"},
        RuleCase{2048, 1401, std::nullopt, {204, 98}, DpiReason::fax_standard, "(B4"},
        RuleCase{2432, 1617, std::nullopt, {204, 98}, DpiReason::fax_standard, "(A3"},
        RuleCase{2432, 3234, std::nullopt, {204, 196}, DpiReason::fax_fine, "fine"},
        // Paper widths at their resolution, both ways, whatever the height.
        RuleCase{
            2480, 3508, std::nullopt, {300, 300}, DpiReason::paper_width, "A4 width 2480 at 300"},
        RuleCase{2550, 10, std::nullopt, {300, 300}, DpiReason::paper_width, "Letter"},
        RuleCase{827, 1169, std::nullopt, {100, 100}, DpiReason::paper_width, "at 100 dpi"},
        RuleCase{5100, 6600, std::nullopt, {600, 600}, DpiReason::paper_width, "at 600 dpi"},
        RuleCase{1654, 2339, std::nullopt, {200, 200}, DpiReason::paper_width, "A4"},
        // Ghostscript's A4 from whole points (595 x 842 pt), on its side, and other papers.
        RuleCase{2479, 3508, std::nullopt, {300, 300}, DpiReason::paper_width, "A4 width 2479"},
        RuleCase{4958, 7017, std::nullopt, {600, 600}, DpiReason::paper_width, "at 600 dpi"},
        RuleCase{1653, 2339, std::nullopt, {200, 200}, DpiReason::paper_width, "A4"},
        RuleCase{2339, 1653, std::nullopt, {200, 200}, DpiReason::paper_width, "A4"},
        RuleCase{10200, 13200, std::nullopt, {1200, 1200}, DpiReason::paper_width, "Letter"},
        RuleCase{2333, 3306, std::nullopt, {400, 400}, DpiReason::paper_width, "A5"},
        RuleCase{2479, 10, std::nullopt, {300, 300}, DpiReason::paper_width, "A4"},
        // Anything else: 200 dpi.
        RuleCase{1729, 2287, std::nullopt, {200, 200}, DpiReason::default_200, "200 dpi"},
        RuleCase{1, 1, std::nullopt, {200, 200}, DpiReason::default_200, "no fax or paper"}));

// An empty string from parse_dpi means success; anything else is the error text.
TEST(DpiText, ParsesOneOrTwoValuesAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    Dpi want;
  };
  // A single value applies both across and down. The upper limit is inclusive: 1000000 passes and
  // 1000001 does not. Exponents, inf and nan are refused although the C library's strtod would
  // take them.
  const Case cases[] = {{"300", true, {300, 300}},
                        {"204x196", true, {204, 196}},
                        {"204X98", true, {204, 98}},
                        {"203.2", true, {203.2, 203.2}},
                        {"1000000", true, {1e6, 1e6}},
                        {"0", false, {}},
                        {"1000001", false, {}},
                        {"-300", false, {}},
                        {"300x", false, {}},
                        {"x300", false, {}},
                        {"1e3", false, {}},
                        {"inf", false, {}},
                        {"nan", false, {}},
                        {"3.0.0", false, {}},
                        {".", false, {}},
                        {"", false, {}},
                        {"300x200x100", false, {}},
                        {" 300", false, {}}};
  for (const Case& c : cases) {
    // No accepted text can yield -1, since zero and negative values are refused, so this start
    // value shows whether a refused text touched the output.
    Dpi dpi{-1, -1};
    const std::string e = abic::imageio::parse_dpi(c.text, dpi);
    EXPECT_EQ(e.empty(), c.ok) << c.text << ": " << e;
    if (c.ok) {
      EXPECT_EQ(dpi, c.want) << c.text;
    } else {
      EXPECT_EQ(dpi, (Dpi{-1, -1})) << c.text;  // left as it was
    }
  }
}

// Whole values print without a decimal point and fractions without trailing zeros; 203.2 has no
// exact binary form and must still print as it was typed.
TEST(DpiText, FormatsWholeAndFractionalValues) {
  EXPECT_EQ(abic::imageio::format_dpi_value(300), "300");
  EXPECT_EQ(abic::imageio::format_dpi_value(203.2), "203.2");
  EXPECT_EQ(abic::imageio::format_dpi_value(0.125), "0.125");
}

// Every paper of the table at every resolution of it, as producers make its sides (rounded or
// truncated, from inches or whole points, a pixel more or less): the page gets that resolution,
// so that a document made of it has the paper's size within 1 pt each way.
TEST(PageResolution, PaperPagesGetTheirPaperSizeWithinAPoint) {
  int pages = 0;
  for (const abic::Paper& paper : abic::kPapers) {
    for (const int32_t dpi : abic::kPaperDpis) {
      const abic::SidePixels across = abic::side_pixels(paper.short_in, paper.short_pt, dpi);
      const abic::SidePixels down = abic::side_pixels(paper.long_in, paper.long_pt, dpi);
      for (int i = 0; i < 4; ++i) {
        for (const int32_t slack : {-1, 0, 1}) {
          // A pixel more or less is within 1 pt from 200 dpi on (a pixel is 0.72 pt at 100).
          if (slack != 0 && dpi < 200) continue;
          const int32_t w = across.count[i] + slack, h = down.count[i] + slack;
          const PageResolution r = page_resolution(w, h, std::nullopt);
          // The fax widths keep their own rule.
          if (r.reason == DpiReason::fax_fine || r.reason == DpiReason::fax_standard) continue;
          ++pages;
          ASSERT_EQ(r.reason, DpiReason::paper_width) << paper.name << " " << w << "x" << h;
          // The paper it is taken for: a page may be two papers at two resolutions (A3 at 100
          // dpi is A5 at 200).
          const abic::Paper* taken = nullptr;
          for (const abic::Paper& p : abic::kPapers) {
            if (r.paper == p.name) taken = &p;
          }
          ASSERT_NE(taken, nullptr) << r.paper;
          // Within 1 pt of the paper's size, exact or in whole points.
          const auto off = [](double pt, double exact, int32_t whole) {
            return std::min(std::fabs(pt - exact), std::fabs(pt - whole));
          };
          EXPECT_LE(off(w * 72.0 / r.dpi.x, taken->short_in * 72, taken->short_pt), 1.0)
              << paper.name << " at " << dpi << ": " << w << "x" << h;
          EXPECT_LE(off(h * 72.0 / r.dpi.y, taken->long_in * 72, taken->long_pt), 1.0)
              << paper.name << " at " << dpi << ": " << w << "x" << h;
        }
      }
    }
  }
  EXPECT_GT(pages, 300);
}

}  // namespace
