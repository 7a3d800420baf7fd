// The kind of a proven fit of the size search, from the grey test and the paper-height evidence
// (the rule at the top of include/abic/probe.h).
#ifndef ABIC_FIT_KIND_H
#define ABIC_FIT_KIND_H

#include <abic/probe.h>

#include <cstdint>

#include "../common/papers.h"

namespace abic {

// A fit whose kind is not clear: a tie between its two readings.
inline constexpr int32_t kKindUnknown = -1;

// The kind of a fit of `rows` coded rows (a multiple of 4) at `width`, given the grey test's
// outcome (ABIC_GREY_...): when exactly one of the grey reading (width x rows / 4) and the
// bi-level one (width x rows) is a paper page of the table, that reading's kind unless the test
// says the other (then kKindUnknown); else the test's kind, kKindUnknown when it is unsure.
inline int32_t fit_kind(int32_t width, int32_t rows, int32_t grey) {
  const bool grey_paper = paper_of_page(width, rows / 4).has_value();
  const bool bilevel_paper = paper_of_page(width, rows).has_value();
  const int32_t paper_says = grey_paper == bilevel_paper ? kKindUnknown
                             : grey_paper                ? ABIC_KIND_GREY
                                                         : ABIC_KIND_BILEVEL;
  const int32_t test_says = grey == ABIC_GREY_YES  ? ABIC_KIND_GREY
                            : grey == ABIC_GREY_NO ? ABIC_KIND_BILEVEL
                                                   : kKindUnknown;
  if (paper_says == kKindUnknown) return test_says;
  if (test_says == kKindUnknown || test_says == paper_says) return paper_says;
  return kKindUnknown;
}

}  // namespace abic

#endif
