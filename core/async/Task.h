#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/async/EventLoop.h"

namespace orvalia {

template <class T>
class Task;
template <class T>
class Resolver;

namespace detail {

// Owns a suspended coroutine frame until it is resumed; destroying it destroys the frame, so a
// frame whose wake-up can never come (its loop or producer is gone) is freed, not leaked.
class Continuation {
 public:
  explicit Continuation(std::coroutine_handle<> h) : handle_(h) {}
  Continuation(const Continuation&) = delete;
  Continuation& operator=(const Continuation&) = delete;
  ~Continuation() {
    if (handle_) handle_.destroy();
  }
  void resume() { std::exchange(handle_, {}).resume(); }

 private:
  std::coroutine_handle<> handle_;
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Result slot shared by a task's producer (coroutine or resolver) and its awaiter.
template <class T>
struct TaskState {
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  bool done = false;
  std::shared_ptr<Continuation> waiter;
  EventLoop* loop = nullptr;

  void finish() {
    done = true;
    wake();
  }
  // The awaiter always resumes from the loop, never inside the code that completed the task.
  void wake() {
    if (!waiter) return;
    auto w = std::move(waiter);
    if (loop != nullptr) {
      loop->post([w] { w->resume(); });
    } else {
      w->resume();
    }
  }
  // The producer's frame was destroyed without finishing: free the awaiting frame too.
  void abandon() {
    if (done) return;
    done = true;
    error = std::make_exception_ptr(std::logic_error("task abandoned"));
    auto w = std::move(waiter);
  }
};

template <class T>
struct PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() {
    state->error = std::current_exception();
    state->finish();
  }
  ~PromiseBase() { state->abandon(); }
};

template <class T>
struct Promise : PromiseBase<T> {
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    this->state->value.emplace(std::forward<U>(v));
    this->state->finish();
  }
};

template <>
struct Promise<void> : PromiseBase<void> {
  Task<void> get_return_object();
  void return_void() {
    state->value.emplace();
    state->finish();
  }
};

}  // namespace detail

// An eager coroutine: it starts running at the call and keeps running when the Task is dropped.
// co_await yields the value or rethrows the failure; the awaiter is resumed through the loop.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Whether the task has completed (with a value or a failure).
  bool done() const { return state_ && state_->done; }
  // Whether the task completed with a failure.
  bool failed() const { return done() && state_->error != nullptr; }
  // The failure, or nullptr.
  std::exception_ptr error() const { return state_ ? state_->error : nullptr; }
  // The value of a completed task; rethrows its failure; throws std::logic_error while pending.
  decltype(auto) get() {
    if (!done()) throw std::logic_error("task still pending");
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return static_cast<T&>(*state_->value);
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    state_->waiter = std::make_shared<detail::Continuation>(h);
    state_->loop = EventLoop::current();
    if (state_->done) state_->wake();
  }
  T await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  friend struct detail::Promise<T>;
  template <class U>
  friend std::pair<Task<U>, Resolver<U>> makePromise();
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(this->state);
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(this->state);
}
}  // namespace detail

// Completes the Task of a callback-style operation. Copies share one result; when the last copy
// goes away unsettled, the task fails instead of hanging.
template <class T>
class Resolver {
 public:
  // Completes the task with a value (ignored once settled).
  template <class... U>
  void resolve(U&&... v) const {
    auto& s = core_->state;
    if (s->done) return;
    s->value.emplace(std::forward<U>(v)...);
    s->finish();
  }
  // Fails the task (ignored once settled).
  void reject(std::exception_ptr e) const {
    auto& s = core_->state;
    if (s->done) return;
    s->error = std::move(e);
    s->finish();
  }
  template <class E>
  void reject(E e) const {
    reject(std::make_exception_ptr(std::move(e)));
  }
  // Whether the task has been completed already.
  bool settled() const { return core_->state->done; }

 private:
  template <class U>
  friend std::pair<Task<U>, Resolver<U>> makePromise();
  struct Core {
    explicit Core(std::shared_ptr<detail::TaskState<T>> s) : state(std::move(s)) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    std::shared_ptr<detail::TaskState<T>> state;
    ~Core() {
      if (!state->done) {
        state->error = std::make_exception_ptr(std::runtime_error("operation abandoned"));
        state->finish();
      }
    }
  };
  explicit Resolver(std::shared_ptr<detail::TaskState<T>> s)
      : core_(std::make_shared<Core>(std::move(s))) {}
  std::shared_ptr<Core> core_;
};

// A task completed from outside through its resolver.
template <class T>
std::pair<Task<T>, Resolver<T>> makePromise() {
  auto state = std::make_shared<detail::TaskState<T>>();
  return {Task<T>(state), Resolver<T>(state)};
}

// A task that completes after ms milliseconds on the given loop.
inline Task<void> sleep(EventLoop& loop, std::int64_t ms) {
  auto [task, resolver] = makePromise<void>();
  loop.after(ms, [r = resolver] { r.resolve(); });  // clang 14 cannot capture a binding
  return std::move(task);
}

// A task already completed with a value (for fakes and synchronous answers).
template <class T>
Task<std::decay_t<T>> ready(T&& v) {
  auto [task, resolver] = makePromise<std::decay_t<T>>();
  resolver.resolve(std::forward<T>(v));
  return std::move(task);
}
inline Task<void> ready() {
  auto [task, resolver] = makePromise<void>();
  resolver.resolve();
  return std::move(task);
}
// A task already failed.
template <class T, class E>
Task<T> failed(E e) {
  auto [task, resolver] = makePromise<T>();
  resolver.reject(std::move(e));
  return std::move(task);
}

}  // namespace orvalia
