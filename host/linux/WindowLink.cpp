#include "host/linux/WindowLink.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace orvalia::host {

WindowLink::WindowLink(int fd, std::function<void(const nlohmann::json&)> onMessage,
                       std::function<void()> onClosed)
    : fd_(fd), onMessage_(std::move(onMessage)), onClosed_(std::move(onClosed)) {
  watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         reinterpret_cast<GUnixFDSourceFunc>(&WindowLink::onReadable), this);
}

WindowLink::~WindowLink() {
  close();
}

void WindowLink::close() {
  if (watch_ != 0) g_source_remove(watch_);
  watch_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WindowLink::send(const nlohmann::json& message) {
  if (fd_ < 0) return false;
  const std::string line =
      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void WindowLink::lost() {
  close();
  auto closed = std::move(onClosed_);
  if (closed) closed();  // may destroy this
}

int WindowLink::onReadable(int, unsigned, void* data) {
  auto* self = static_cast<WindowLink*>(data);
  std::array<char, 65536> buffer{};
  const ssize_t n = ::read(self->fd_, buffer.data(), buffer.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    self->watch_ = 0;  // removed by returning
    self->lost();
    return G_SOURCE_REMOVE;
  }
  self->pending_.append(buffer.data(), static_cast<std::size_t>(n));
  std::size_t start = 0;
  for (std::size_t end; (end = self->pending_.find('\n', start)) != std::string::npos;
       start = end + 1) {
    auto message =
        nlohmann::json::parse(self->pending_.begin() + static_cast<long>(start),
                              self->pending_.begin() + static_cast<long>(end), nullptr, false);
    if (message.is_object()) self->onMessage_(message);
    if (self->fd_ < 0) return G_SOURCE_REMOVE;  // closed by the handler
  }
  self->pending_.erase(0, start);
  return G_SOURCE_CONTINUE;
}

}  // namespace orvalia::host
