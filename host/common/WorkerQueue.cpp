#include "host/common/WorkerQueue.h"

namespace orvalia::host {

WorkerQueue::WorkerQueue(EventLoop& loop, std::function<void()> onStart,
                         std::function<void()> onStop)
    : inbox_(loop), thread_(&WorkerQueue::work, this, std::move(onStart), std::move(onStop)) {}

WorkerQueue::~WorkerQueue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_one();
  dropped.clear();  // on this thread, outside the lock: the jobs' captures may do anything
  thread_.join();
  // Then inbox_ goes: results delivered but not run yet are dropped, and the resolvers go with it,
  // on the loop thread, failing their tasks.
}

void WorkerQueue::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerQueue::work(std::function<void()> onStart, std::function<void()> onStop) {
  if (onStart) onStart();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  if (onStop) onStop();
}

}  // namespace orvalia::host
