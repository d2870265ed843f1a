// A fixed set of threads that run the tasks given to them, oldest first:
// starting a thread for every task costs more than a small task itself.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

class WorkerPool {
 public:
  // Starts up to threads threads (at least one is asked for); fewer when the
  // system refuses more (a process limit), none when it refuses every one.
  explicit WorkerPool(unsigned threads);
  // Runs every task still queued, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many threads run; with none, a queued task never runs.
  size_t Threads() const { return threads_.size(); }

  // Queues task; the first free thread runs it, in the order queued.  Its
  // result comes through the future taken from it before.
  void Run(std::packaged_task<void()> task);

 private:
  static void* Start(void* pool);
  void Work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool ending_ = false;
  std::vector<pthread_t> threads_;
};
