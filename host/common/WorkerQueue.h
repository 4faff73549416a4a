#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/async/EventLoop.h"
#include "core/async/Task.h"
#include "host/common/LoopInbox.h"

namespace orvalia::host {

// Runs blocking calls one at a time on a thread of its own, so they never hold the event loop;
// each result comes back as a Task settled on the loop thread. The worker never touches a Task
// or Resolver: it delivers the job's id to the loop inbox, which settles the matching task.
class WorkerQueue {
 public:
  // onStart runs on the worker before any job, onStop on the worker after the last one.
  explicit WorkerQueue(EventLoop& loop, std::function<void()> onStart = {},
                       std::function<void()> onStop = {});
  // Drops the jobs not started yet, waits for the running one, joins the worker; every task not
  // settled by then fails as abandoned.
  ~WorkerQueue();
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  // Runs job on the worker after the jobs queued before it; its value or exception settles the
  // task. Call from the loop thread only.
  template <class T>
  Task<T> run(std::function<T()> job);

 private:
  template <class T>
  struct Outcome {
    std::optional<detail::Stored<T>> value;
    std::exception_ptr error;
  };

  void enqueue(std::function<void()> job);
  void work(std::function<void()> onStart, std::function<void()> onStop);

  LoopInbox inbox_;  // the settling of the jobs still out, by id
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything above exists
};

template <class T>
Task<T> WorkerQueue::run(std::function<T()> job) {
  auto [task, resolver] = makePromise<T>();
  auto outcome = std::make_shared<Outcome<T>>();
  const std::uint64_t id = inbox_.expect([outcome, resolver] {
    if (outcome->error) {
      resolver.reject(outcome->error);
    } else if constexpr (std::is_void_v<T>) {
      resolver.resolve();
    } else {
      resolver.resolve(std::move(*outcome->value));
    }
  });
  enqueue([job = std::move(job), outcome, id, sender = inbox_.sender()]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        outcome->value.emplace();
      } else {
        outcome->value.emplace(job());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    sender.deliver(id);
  });
  return std::move(task);
}

}  // namespace orvalia::host
