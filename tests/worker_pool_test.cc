// The worker pool zol makes its members on: every task runs, on the pool's
// own threads (no more of them than asked), oldest first, and the tasks
// still queued when the pool ends are run before it is gone.
#include "tools/worker_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPoolTest, EveryTaskRunsOnThePoolsThreads) {
  for (unsigned threads : {1u, 3u, 8u}) {
    std::mutex mutex;
    std::set<std::thread::id> ran;
    std::vector<std::future<int>> results;
    {
      WorkerPool pool(threads);
      for (int i = 0; i < 200; ++i) {
        std::packaged_task<int()> task([i, &mutex, &ran] {
          std::lock_guard<std::mutex> lock(mutex);
          ran.insert(std::this_thread::get_id());
          return i * i;
        });
        results.push_back(task.get_future());
        pool.Run(std::packaged_task<void()>(std::move(task)));
      }
      for (int i = 0; i < 200; ++i) EXPECT_EQ(i * i, results[i].get()) << threads;
    }
    EXPECT_LE(ran.size(), threads);
    EXPECT_GE(ran.size(), 1u);
    EXPECT_EQ(0u, ran.count(std::this_thread::get_id())) << threads;
  }
}

// One thread, held by its first task while ten more are queued: they run in
// the order queued, and all of them before the pool is gone.
TEST(WorkerPoolTest, QueuedTasksRunInOrderBeforeThePoolEnds) {
  std::vector<int> order;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    WorkerPool pool(1);
    pool.Run(std::packaged_task<void()>([released] { released.wait(); }));
    for (int i = 0; i < 10; ++i)
      pool.Run(std::packaged_task<void()>([i, &order] { order.push_back(i); }));
    release.set_value();
  }
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), order);
}

}  // namespace
