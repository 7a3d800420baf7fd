// Size recovery on pages made by real producers (tests/abic/make_producer_pages.sh: ghostscript,
// ImageMagick, Pillow and the libtiff tools). Each page is encoded, then its size is searched for
// at the default budget: the first candidate must be the true size and kind for at least 97 % of
// the pages, and no page may get a wrong first candidate without a tie (which a caller would
// decode and report as a success). The same page followed by zero bytes is found with that
// padding. The size a decode given no size uses (the decode road's own search) is the true size or
// a refusal for every page. Skipped when the folder holds no pages (a producer missing everywhere).
#include <gtest/gtest.h>

#include <abic/abic.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/pages.h"
#include "decoding/size_search.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Page {
  std::string name;
  int32_t width = 0, height = 0, kind = ABIC_KIND_BILEVEL;
  Bytes code;
};

// The page's code string as the abic tool makes it: bi-level rows as they are, grey samples
// scaled to 16 levels and coded as their plane stack.
bool load(const std::string& dir, const std::string& name, Page* page) {
  abic_pages::Image img;
  if (!abic_pages::read_pnm(dir + "/" + name, &img)) return false;
  page->name = name;
  page->width = img.width;
  page->height = img.height;
  int32_t rows = img.height;
  Bytes raster = img.data;
  if (img.maxval > 1) {
    page->kind = ABIC_KIND_GREY;
    rows = 4 * img.height;
    const int32_t grey_pitch = (4 * img.width + 7) / 8;
    Bytes grey(static_cast<size_t>(grey_pitch) * static_cast<size_t>(img.height), 0);
    for (int32_t y = 0; y < img.height; ++y) {
      for (int32_t x = 0; x < img.width; ++x) {
        const int v = (img.data[static_cast<size_t>(y) * static_cast<size_t>(img.width) +
                                static_cast<size_t>(x)] *
                           15 +
                       img.maxval / 2) /
                      img.maxval;
        grey[static_cast<size_t>(y * grey_pitch + x / 2)] |=
            static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
      }
    }
    raster.assign(static_cast<size_t>((img.width + 7) / 8) * static_cast<size_t>(rows), 0);
    gray4_to_bilevel(grey.data(), raster.data(), 1, img.width, img.height);
  }
  page->code.resize(static_cast<size_t>(abic_encode_bound(img.width, rows)));
  int32_t len = static_cast<int32_t>(page->code.size());
  if (abic_encode(raster.data(), 1, img.width, rows, page->code.data(), &len) != 0) return false;
  page->code.resize(static_cast<size_t>(len));
  return true;
}

std::string text(const abic_candidate& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) +
         (c.kind == ABIC_KIND_GREY ? " grey" : " bi-level");
}

TEST(ProducerPages, FirstCandidateIsTheTrueSizeAndNoWrongOneGoesUntied) {
  const std::string dir = ABIC_PRODUCER_PAGES;
  std::ifstream list(dir + "/pages.txt");
  if (!list) GTEST_SKIP() << "no producer pages in " << dir;
  int pages = 0, first_right = 0, ties = 0, wrong_untied = 0, decoded = 0;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string name, kind;
    fields >> name >> kind;
    Page page;
    ASSERT_TRUE(load(dir, name, &page)) << name;
    ASSERT_EQ(page.kind, kind == "grey" ? ABIC_KIND_GREY : ABIC_KIND_BILEVEL) << name;
    abic_probe_options options{};
    abic_candidate c[8];
    abic_probe_result r{};
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(abic_probe_sizes(page.code.data(), static_cast<int32_t>(page.code.size()), &options,
                               c, 8, &r),
              0)
        << name;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++pages;
    const bool right = r.count > 0 && c[0].width == page.width && c[0].height == page.height &&
                       c[0].kind == page.kind;
    first_right += right ? 1 : 0;
    ties += r.tie;
    if (r.count > 0 && !right && r.tie == 0) ++wrong_untied;
    // Nothing found is no wrong answer (the budget ran out); a wrong first size must be a tie.
    EXPECT_TRUE(r.count == 0 || right || r.tie != 0)
        << name << ": " << text(c[0]) << " without a tie";
    // The size a decode without a size would use: the true one, or a refusal; never another.
    abic_size used{};
    int32_t padding = 0;
    std::string report;
    const std::string refused =
        abic::decoding::find_size(page.code, 0, false, 0, used, padding, report);
    if (refused.empty()) {
      EXPECT_TRUE(used.width == page.width && used.height == page.height && used.kind == page.kind)
          << name << ": a decode without a size would write " << used.width << "x" << used.height
          << (used.kind == ABIC_KIND_GREY ? " grey" : " bi-level");
      ++decoded;
    }
    std::printf("%-28s %5dx%-5d %-8s %7zu B  first %-20s tie %d widths %5d  %.3f s\n", name.c_str(),
                page.width, page.height, kind.c_str(), page.code.size(),
                r.count > 0 ? text(c[0]).c_str() : "-", r.tie, r.widths_tried, seconds);
  }
  ASSERT_GT(pages, 0);
  std::printf(
      "%d pages: first candidate right for %d (%.1f %%), %d ties, %d wrong without a tie; a "
      "decode without a size decodes %d\n",
      pages, first_right, 100.0 * first_right / pages, ties, wrong_untied, decoded);
  EXPECT_GE(first_right * 100, pages * 97);
  EXPECT_EQ(wrong_untied, 0);
}

TEST(ProducerPages, PaddedPagesAreFoundWithTheirPadding) {
  const std::string dir = ABIC_PRODUCER_PAGES;
  std::ifstream list(dir + "/pages.txt");
  if (!list) GTEST_SKIP() << "no producer pages in " << dir;
  // A few of the pages: the first of each producer's kind.
  int checked = 0;
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    const std::string prefix = name.substr(0, name.find('-'));
    bool again = false;
    for (const std::string& s : seen) again = again || s == prefix;
    if (again) continue;
    seen.push_back(prefix);
    Page page;
    ASSERT_TRUE(load(dir, name, &page)) << name;
    for (const size_t pad : {size_t{1}, size_t{100}, size_t{4096}}) {
      Bytes data = page.code;
      data.resize(data.size() + pad, 0);
      abic_probe_options options{};
      options.width = page.width;
      abic_candidate c[4];
      abic_probe_result r{};
      ASSERT_EQ(
          abic_probe_sizes(data.data(), static_cast<int32_t>(data.size()), &options, c, 4, &r), 0);
      ASSERT_GT(r.count, 0) << name << " + " << pad;
      // The code string itself may end in zero bytes: those count as padding too.
      size_t own_zeros = 0;
      while (own_zeros < page.code.size() && page.code[page.code.size() - 1 - own_zeros] == 0) {
        ++own_zeros;
      }
      EXPECT_EQ(c[0].height, page.kind == ABIC_KIND_GREY && c[0].kind == ABIC_KIND_BILEVEL
                                 ? 4 * page.height
                                 : page.height)
          << name;
      EXPECT_GE(static_cast<size_t>(c[0].padding), pad) << name;
      EXPECT_LE(static_cast<size_t>(c[0].padding), pad + own_zeros) << name;
      int32_t padding = -1;
      EXPECT_EQ(
          abic_prove_size(data.data(), static_cast<int32_t>(data.size()), page.width,
                          page.kind == ABIC_KIND_GREY ? 4 * page.height : page.height, &padding),
          0)
          << name;
      EXPECT_EQ(padding, c[0].padding) << name;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
