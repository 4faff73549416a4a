#include "tests/fakes/windows/LogRecorder.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace orvalia::test {

void LogRecorder::Sink::sink_it_(const spdlog::details::log_msg& message) {
  lines_.emplace_back(message.payload.data(), message.payload.size());
}

LogRecorder::LogRecorder() {
  spdlog::default_logger()->sinks().push_back(sink_);
}

LogRecorder::~LogRecorder() {
  auto& sinks = spdlog::default_logger()->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogRecorder::lines() const {
  return sink_->copy();
}

std::size_t LogRecorder::count(const std::string& text) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

}  // namespace orvalia::test
