#include "host/linux/SingleInstance.h"

namespace orvalia::host {

SingleInstance::SingleInstance(const char* appId)
    : app_(g_application_new(appId, G_APPLICATION_HANDLES_COMMAND_LINE)) {
  g_signal_connect(app_, "command-line", G_CALLBACK(&onCommandLine), this);
}

SingleInstance::~SingleInstance() {
  g_object_unref(app_);
}

int SingleInstance::run(int argc, char** argv, std::function<int()> onFirstStart,
                        std::function<void()> onSecondStart) {
  onFirstStart_ = std::move(onFirstStart);
  onSecondStart_ = std::move(onSecondStart);
  return g_application_run(app_, argc, argv);
}

void SingleInstance::quit() {
  g_application_quit(app_);
}

// Runs in the first instance only: once for its own start, then once per later start.
int SingleInstance::onCommandLine(GApplication*, GApplicationCommandLine* commandLine,
                                  gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (g_application_command_line_get_is_remote(commandLine)) {
    self->onSecondStart_();
    return 0;
  }
  if (self->started_) return 0;
  self->started_ = true;
  const int status = self->onFirstStart_();
  if (status == 0) g_application_hold(self->app_);  // resident with the window hidden
  return status;
}

}  // namespace orvalia::host
