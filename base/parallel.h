// Runs jobs 0..count-1 on every core, each once, and returns when all are
// done. Jobs must not throw; each keeps its own result, so that the caller
// reports them in job order, whatever order they finished in.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

template <typename Job>
void RunOnEveryCore(std::size_t count, const Job& job) {
  const std::size_t threads =
      std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
  };
  std::vector<std::thread> pool;
  // This thread works too; a thread that cannot be started leaves its share
  // to the others.
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (...) {
      break;
    }
  }
  worker();
  for (std::thread& t : pool) t.join();
}
