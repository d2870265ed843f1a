// A fixed set of threads that run the tasks given to them, oldest first:
// starting a thread for every task costs more than a small task itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // threads: at least one.
  explicit WorkerPool(unsigned threads);
  // Runs every task still queued, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues task; the first free thread runs it, in the order queued.  Its
  // result comes through the future taken from it before.
  void Run(std::packaged_task<void()> task);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};
