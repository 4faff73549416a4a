#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/async/EventLoop.h"
#include "core/async/Task.h"

namespace orvalia::host {

// Runs blocking calls one at a time on a thread of its own, so they never hold the event loop;
// each result comes back as a Task settled on the loop thread. The worker never touches a Task
// or Resolver: it posts the job's id back and the loop side settles the matching task.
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
  // Loop-thread side: the resolvers of the jobs still out, by id.
  struct Settlers {
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> waiting;
    void settle(std::uint64_t id);
  };
  template <class T>
  struct Outcome {
    std::optional<detail::Stored<T>> value;
    std::exception_ptr error;
  };

  void enqueue(std::function<void()> job);
  void work(std::function<void()> onStart, std::function<void()> onStop);

  EventLoop& loop_;
  std::shared_ptr<Settlers> settlers_ = std::make_shared<Settlers>();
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
  const std::uint64_t id = settlers_->nextId++;
  settlers_->waiting.emplace(id, [outcome, resolver] {
    if (outcome->error) {
      resolver.reject(outcome->error);
    } else if constexpr (std::is_void_v<T>) {
      resolver.resolve();
    } else {
      resolver.resolve(std::move(*outcome->value));
    }
  });
  enqueue([job = std::move(job), outcome, id, loop = &loop_, settlers = settlers_] {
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
    // The posted closure holds only the id and the loop-side table, which outlives the queue.
    loop->post([settlers, id] { settlers->settle(id); });
  });
  return std::move(task);
}

}  // namespace orvalia::host
