// The workers of a command that works through many files at once (a batch encode, a manifest
// decode): the calling thread and others, each running the same loop that takes the next file
// until there are none.
#ifndef ABIC_ARCHIVE_WORKER_POOL_H
#define ABIC_ARCHIVE_WORKER_POOL_H

#include <cstddef>
#include <functional>

namespace abic::archive {

// The number of workers for `tasks` files: `jobs`, or one per core when it is 0, but no more than
// there are files (a thread costs about as much to start as a small page to code) and at least 1.
unsigned worker_count(unsigned jobs, size_t tasks);

// Runs `work` on `workers` threads, the calling one among them, and returns when every one has
// returned. `work` takes its tasks itself, and must not let an exception out.
void run_workers(unsigned workers, const std::function<void()>& work);

}  // namespace abic::archive

#endif
