/*
 * Chooses a number of threads, then runs one function on all of them and waits.
 */
#include "worker_pool.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace abic::archive {

unsigned worker_count(unsigned jobs, size_t tasks) {
  const size_t wanted = jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
  // Eight jobs for 3 tasks give 3 workers; with no tasks the upper bound becomes 1, never below
  // the lower.
  return static_cast<unsigned>(std::clamp<size_t>(wanted, 1, std::max<size_t>(tasks, 1)));
}

void run_workers(unsigned workers, const std::function<void()>& work) {
  std::vector<std::thread> threads;
  threads.reserve(workers > 0 ? workers - 1 : 0);
  for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
}

}  // namespace abic::archive
