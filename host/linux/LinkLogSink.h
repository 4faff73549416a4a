#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <mutex>
#include <string>

#include "host/linux/WindowLink.h"
#include "host/linux/WindowProtocol.h"

namespace orvalia::host {

// The window process's log lines, handed to the program, which writes the one log.
class LinkLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LinkLogSink(WindowLink& link) : link_(link) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The line keeps its own time: the program writes it when it arrives.
    const auto at =
        std::chrono::duration_cast<std::chrono::microseconds>(msg.time.time_since_epoch());
    link_.send({{WindowProtocol::EVENT, WindowProtocol::EV_LOG},
                {WindowProtocol::LEVEL, static_cast<int>(msg.level)},
                {WindowProtocol::AT_US, at.count()},
                {WindowProtocol::TEXT, std::string(msg.payload.data(), msg.payload.size())}});
  }
  void flush_() override {}

 private:
  WindowLink& link_;
};

}  // namespace orvalia::host
