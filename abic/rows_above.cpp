/*
 * Holds the process-wide allocator pointer that RowsAbove calls.
 */
#include "rows_above.h"

namespace abic {

// Replacements must return zeroed blocks that std::free accepts.
ScratchRowAlloc scratch_row_calloc = std::calloc;

}  // namespace abic
