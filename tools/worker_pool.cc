/*
 * Runs queued tasks on threads that live as long as the pool: Run adds at the back of tasks_ and
 * wakes one thread, and Work takes from the front. mutex_ guards tasks_ and ending_, which the
 * waiting threads test.
 */
#include "tools/worker_pool.h"

#include <algorithm>

// Threads are started with pthread_create, which reports a refusal, rather
// than std::thread, which would end the program over it.
WorkerPool::WorkerPool(unsigned threads) {
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &WorkerPool::Start, this) != 0) break;
    threads_.push_back(thread);
  }
}

void* WorkerPool::Start(void* pool) {
  static_cast<WorkerPool*>(pool)->Work();
  return nullptr;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a thread about to wait cannot miss the wake-up.
    ending_ = true;
  }
  queued_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void WorkerPool::Run(std::packaged_task<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void WorkerPool::Work() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      // Empty here means ending_ is set; tasks left at the end are run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}
