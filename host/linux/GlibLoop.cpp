#include "host/linux/GlibLoop.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace orvalia::host {

struct GlibLoop::MainContext {
  GMainContext* context = nullptr;
};

struct GlibLoop::Timer {
  GlibLoop* loop;
  TimerId id;
  GSource* source = nullptr;
  std::function<void()> fn;
  ~Timer() {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
  }
};

namespace {
struct Posted {
  std::function<void()> fn;
};

gboolean runPosted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  posted->fn();
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) {
  delete static_cast<Posted*>(data);
}
}  // namespace

GlibLoop::GlibLoop() : context_(std::make_shared<MainContext>()) {
  context_->context = g_main_context_ref_thread_default();
}

GlibLoop::~GlibLoop() {
  // Destroying a timer may run destructors that post or arm again; keep clearing until empty.
  while (!timers_.empty()) {
    auto timers = std::move(timers_);
    timers_.clear();
  }
  g_main_context_unref(context_->context);
}

void GlibLoop::post(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPosted, new Posted{std::move(fn)}, freePosted);
  g_source_attach(source, context_->context);
  g_source_unref(source);
}

int GlibLoop::fire(void* data) {
  auto* timer = static_cast<Timer*>(data);
  GlibLoop* loop = timer->loop;
  auto node = loop->timers_.extract(timer->id);
  auto fn = std::move(node.mapped()->fn);
  fn();
  return G_SOURCE_REMOVE;
}

TimerId GlibLoop::after(std::int64_t ms, std::function<void()> fn) {
  TimerId id = nextId_++;
  auto timer = std::make_unique<Timer>();
  timer->loop = this;
  timer->id = id;
  timer->fn = std::move(fn);
  const guint interval = ms <= 0 ? 0 : static_cast<guint>(std::min<std::int64_t>(ms, G_MAXUINT));
  GSource* source = g_timeout_source_new(interval);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&GlibLoop::fire), timer.get(),
                        nullptr);
  g_source_attach(source, context_->context);
  timer->source = source;  // keeps our reference until the timer goes away
  timers_.emplace(id, std::move(timer));
  return id;
}

void GlibLoop::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  auto node = timers_.extract(it);  // destroyed after the map is consistent again
}

std::int64_t GlibLoop::nowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvalia::host
