#include "host/common/LoopInbox.h"

namespace orvalia::host {

void LoopInbox::Sender::deliver(std::uint64_t id) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->loop == nullptr) return;
  shared_->loop->post([shared = shared_, id] {
    auto node = shared->waiting.extract(id);
    if (!node.empty()) node.mapped()();
  });
}

LoopInbox::LoopInbox(EventLoop& loop) : loop_(loop), shared_(std::make_shared<Sender::Shared>()) {
  shared_->loop = &loop;
}

LoopInbox::~LoopInbox() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->loop = nullptr;
  }
  auto waiting = std::move(shared_->waiting);
  shared_->waiting.clear();
}

std::uint64_t LoopInbox::expect(std::function<void()> onArrival) {
  const std::uint64_t id = shared_->nextId++;
  shared_->waiting.emplace(id, std::move(onArrival));
  return id;
}

std::function<void()> LoopInbox::withdraw(std::uint64_t id) {
  auto node = shared_->waiting.extract(id);
  return node.empty() ? std::function<void()>() : std::move(node.mapped());
}

}  // namespace orvalia::host
