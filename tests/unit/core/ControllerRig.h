#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/VirtualLoop.h"
#include "core/controller/AppController.h"
#include "core/platform/SettingsStore.h"
#include "tests/fakes/FakeHttp.h"
#include "tests/fakes/FakeLocationService.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/fakes/TempFolder.h"

namespace orvalia {

// The status route and its answer when no panic is active, which most controller cases script.
inline constexpr const char* ESTADO = "/mobile/estado";
inline constexpr const char* NO_ACTIVE_PANIC = R"({"panicoActivo":null})";

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// A controller on the virtual loop over a FakePlatform, with scripted HTTP and location.
struct ControllerRig {
  VirtualLoop loop;
  RecordingConsole console;
  FakeHttp http{loop};
  FakeLocationService location{loop};
  FakePlatform platform{loop, console};
  std::unique_ptr<AppController> controller;

  // The location service answers "unavailable" at once unless a test scripts it otherwise; the
  // controller takes the service when it is made, so script platform.location before make().
  explicit ControllerRig(std::int64_t startMs = VirtualLoop::DEFAULT_START_MS) : loop(startMs) {
    platform.http = http.function();
    platform.location = &location;
    location.respondWithError(PositionError{2});
  }
  ControllerRig(const ControllerRig&) = delete;
  ControllerRig& operator=(const ControllerRig&) = delete;

  // A registered device (in the vault) by default.
  AppController& make() {
    controller = std::make_unique<AppController>(AppControllerDeps(platform));
    return *controller;
  }
  // make(), then init run to rest.
  AppController& started() {
    make();
    auto task = controller->init();
    loop.runUntilIdle();
    EXPECT_TRUE(task.done() && !task.failed());
    return *controller;
  }
  // Runs the loop until the task completes and answers its value.
  template <class T>
  T finish(Task<T> task) {
    loop.runUntilIdle();
    EXPECT_TRUE(task.done());
    return task.get();
  }
  void finish(Task<void> task) {
    loop.runUntilIdle();
    EXPECT_TRUE(task.done());
    task.get();
  }
  const AppState& state() const { return controller->state(); }
};

}  // namespace orvalia
