// The one pool of threads of the tools: runs jobs 0..count-1, each once, and
// returns when all are done. Jobs must not throw; each keeps its own result,
// so that the caller reports them in job order, whatever order they finished
// in. A job that has something to say while it runs (progress) says it
// itself, under the caller's lock: nobody polls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// On `threads` threads (0: one per core), never more than there are jobs.
// This thread works too; a thread that cannot be started leaves its share to
// the others, so the jobs run however few threads there are.
template <typename Job>
void RunInParallel(std::size_t count, unsigned threads, const Job& job) {
  const std::size_t wanted = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t used = std::min(count, wanted);
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < used; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (...) {
      break;
    }
  }
  worker();
  for (std::thread& t : pool) t.join();
}

template <typename Job>
void RunOnEveryCore(std::size_t count, const Job& job) {
  RunInParallel(count, 0, job);
}
