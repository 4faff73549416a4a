#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/async/EventLoop.h"

namespace orvalia::host {

// Brings completions from threads the loop does not own (a worker, the system's callback threads)
// back to the loop thread. The loop side keeps each continuation by id; a foreign thread holds only
// a Sender and posts the id, so it never creates, runs or destroys a continuation (nor the
// resolvers they capture).
class LoopInbox {
 public:
  // What a foreign thread holds: delivers ids while the inbox lives, drops them afterwards.
  class Sender {
   public:
    // Any thread: runs the continuation of id on the loop thread, if it is still expected.
    void deliver(std::uint64_t id);

   private:
    friend class LoopInbox;
    struct Shared;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  explicit LoopInbox(EventLoop& loop);
  // Loop thread. Later deliveries are dropped; the continuations not delivered are destroyed here.
  ~LoopInbox();
  LoopInbox(const LoopInbox&) = delete;
  LoopInbox& operator=(const LoopInbox&) = delete;

  // Loop thread: keeps onArrival until its id is delivered or withdrawn.
  std::uint64_t expect(std::function<void()> onArrival);
  // Loop thread: takes the continuation back without running it (empty when already delivered).
  std::function<void()> withdraw(std::uint64_t id);
  // The handle to give to foreign threads.
  Sender sender() const { return Sender(shared_); }
  EventLoop& loop() const { return loop_; }

 private:
  EventLoop& loop_;
  std::shared_ptr<Sender::Shared> shared_;
};

struct LoopInbox::Sender::Shared {
  std::mutex mutex;
  EventLoop* loop = nullptr;  // null once the inbox is gone
  // Loop thread only.
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> waiting;
};

}  // namespace orvalia::host
