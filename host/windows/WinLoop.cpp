#include "host/windows/WinLoop.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <string>

#include "core/errors/Errors.h"
#include "host/windows/WindowOwner.h"

namespace orvalia::host {

namespace {

constexpr const wchar_t* LOOP_WINDOW_CLASS = L"OrvaliaLoopWindow";
constexpr UINT WAKE_MESSAGE = WM_APP + 1;
constexpr UINT_PTR TIMER_ID = 1;

void registerWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = LOOP_WINDOW_CLASS;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw HostError("cannot register the event loop's window class (Windows error " +
                    std::to_string(GetLastError()) + ")");
  }
}

// A failing callback must not unwind through user32's frames, which would end the process.
void runGuarded(const std::function<void()>& fn, const char* what) {
  try {
    fn();
  } catch (...) {
    spdlog::error("{} failed: {}", what, describeFailure(std::current_exception()));
  }
}

}  // namespace

WinLoop::WinLoop() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  registerWindowClass(instance, &WinLoop::windowProc);
  window_ = CreateWindowExW(0, LOOP_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            instance, this);
  if (window_ == nullptr) {
    throw HostError("cannot create the event loop's message window (Windows error " +
                    std::to_string(GetLastError()) + ")");
  }
}

WinLoop::~WinLoop() {
  DestroyWindow(window_);
  // Destroying a callback may run destructors that post or arm again; keep clearing until empty.
  for (;;) {
    std::deque<std::function<void()>> posted;
    {
      std::lock_guard lock(mutex_);
      posted.swap(posted_);
    }
    auto timers = std::move(timers_);
    timers_.clear();
    deadlines_.clear();
    if (posted.empty() && timers.empty()) break;
  }
}

LRESULT CALLBACK WinLoop::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = windowOwner<WinLoop>(window, message, lParam);
  if (self != nullptr) {
    if (message == WAKE_MESSAGE) {
      self->runPosted();
      return 0;
    }
    if (message == WM_TIMER && wParam == TIMER_ID) {
      self->runDueTimers();
      return 0;
    }
    if (message == WM_NCDESTROY) forgetWindowOwner(window);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void WinLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    if (wakePending_) return;
    wakePending_ = true;
  }
  wake();
}

// One wake-up message stands for everything queued until it is handled.
void WinLoop::wake() {
  if (PostMessageW(window_, WAKE_MESSAGE, 0, 0)) return;
  spdlog::error("the event loop could not wake itself (Windows error {})", GetLastError());
  std::lock_guard lock(mutex_);
  wakePending_ = false;  // the next post tries again
}

void WinLoop::runPosted() {
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    wakePending_ = false;
    count = posted_.size();
  }
  // Only what was queued before this wake-up: work that keeps posting more cannot starve input,
  // painting and timers. Taking one at a time keeps the order when a callback pumps messages.
  for (std::size_t i = 0; i < count; ++i) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) break;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    runGuarded(fn, "a posted callback");
  }
  runDueTimers();
}

TimerId WinLoop::after(std::int64_t ms, std::function<void()> fn) {
  const TimerId id = nextId_++;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
  timers_.emplace(id, Timer{deadline, std::move(fn)});
  deadlines_.emplace(deadline, id);
  if (!armTimer()) {
    const auto error = GetLastError();
    deadlines_.erase({deadline, id});
    auto node = timers_.extract(id);
    throw HostError("cannot set the event loop's timer (Windows error " + std::to_string(error) +
                    ")");
  }
  return id;
}

void WinLoop::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  deadlines_.erase({it->second.deadline, id});
  auto node = timers_.extract(it);  // destroyed once the maps are consistent again
  rearm();
}

void WinLoop::runDueTimers() {
  // Timers armed by the callbacks run on a later pass, even when already due.
  const TimerId firstNew = nextId_;
  const auto now = Clock::now();
  for (;;) {
    auto due = std::find_if(deadlines_.begin(), deadlines_.end(), [&](const auto& entry) {
      return entry.first > now || entry.second < firstNew;
    });
    if (due == deadlines_.end() || due->first > now) break;
    const TimerId id = due->second;
    deadlines_.erase(due);
    auto node = timers_.extract(id);
    runGuarded(node.mapped().fn, "a timer callback");
  }
  rearm();
}

void WinLoop::rearm() {
  if (!armTimer())
    spdlog::error("cannot set the event loop's timer (Windows error {})", GetLastError());
}

// One Win32 timer, set for the earliest deadline; due ones ride the wake-up message instead.
bool WinLoop::armTimer() {
  if (deadlines_.empty()) {
    KillTimer(window_, TIMER_ID);
    return true;
  }
  const auto wait = deadlines_.begin()->first - Clock::now();
  if (wait <= Clock::duration::zero()) {
    KillTimer(window_, TIMER_ID);
    {
      std::lock_guard lock(mutex_);
      if (wakePending_) return true;
      wakePending_ = true;
    }
    wake();
    return true;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  const auto delay = static_cast<UINT>(std::clamp<std::int64_t>(
      ms, USER_TIMER_MINIMUM, static_cast<std::int64_t>(USER_TIMER_MAXIMUM)));
  return SetTimer(window_, TIMER_ID, delay, nullptr) != 0;
}

std::int64_t WinLoop::nowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int WinLoop::run() {
  MSG message{};
  while (!quitRequested_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);  // someone else's PostQuitMessage
    if (got == -1) {
      throw HostError("the message loop failed (Windows error " + std::to_string(GetLastError()) +
                      ")");
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  quitRequested_ = false;
  return quitStatus_;
}

// Not WM_QUIT: Windows hands that out only once the queue is empty, which a busy queue never is.
void WinLoop::quit(int status) {
  quitStatus_ = status;
  quitRequested_ = true;
  PostMessageW(window_, WM_NULL, 0, 0);  // GetMessage returns and sees the request
}

}  // namespace orvalia::host
