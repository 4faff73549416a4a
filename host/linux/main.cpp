#include <pthread.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <orvalia/BuildConfig.h>

#include "host/common/AppContext.h"
#include "host/common/AssetServer.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/HostApp.h"

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr int CONTEXT_FAILED_EXIT_STATUS = 101;

void* runContextBuild(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}

// Runs fn on a thread with an 8 MiB stack and waits for it; false when the thread cannot start.
bool onLargeStack(std::function<void()> fn) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES) == 0 &&
                       pthread_create(&thread, &attributes, &runContextBuild, &fn) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<orvalia::host::AssetServer> assets;
  std::string failure;
  const bool ran = onLargeStack([&] {
    try {
      assets = orvalia::host::buildAppContext(orvalia::build::SERVICE_ORIGIN);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (!ran) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 1;
  }
  if (!assets) {
    std::fprintf(stderr, "error while building the application context: %s\n", failure.c_str());
    return CONTEXT_FAILED_EXIT_STATUS;
  }

  orvalia::host::GlibLoop loop;  // the core's loop, on the main thread
  orvalia::host::HostApp app(*assets, loop);
  return app.run(argc, argv);
}
