#pragma once

#include <gio/gio.h>

#include <functional>

#include "host/common/SingleInstance.h"

namespace orvalia::host {

// The single instance through the application id's name on the session bus (GApplication), whose
// run is the main loop of the default context.
class GioSingleInstance final : public SingleInstance {
 public:
  // argv must outlive run().
  GioSingleInstance(const char* appId, int argc, char** argv);
  ~GioSingleInstance() override;
  GioSingleInstance(const GioSingleInstance&) = delete;
  GioSingleInstance& operator=(const GioSingleInstance&) = delete;

  int run(std::function<int()> start, std::function<void()> onSecondStart) override;
  void quit(int status) override;

 private:
  static int onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer self);

  GApplication* app_ = nullptr;
  int argc_;
  char** argv_;
  bool started_ = false;
  int status_ = 0;  // the first start's, once started
  std::function<int()> start_;
  std::function<void()> onSecondStart_;
};

}  // namespace orvalia::host
