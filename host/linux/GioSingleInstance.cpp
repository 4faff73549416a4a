#include "host/linux/GioSingleInstance.h"

namespace orvalia::host {

GioSingleInstance::GioSingleInstance(const char* appId, int argc, char** argv)
    : app_(g_application_new(appId, G_APPLICATION_HANDLES_COMMAND_LINE)), argc_(argc), argv_(argv) {
  g_signal_connect(app_, "command-line", G_CALLBACK(&onCommandLine), this);
}

GioSingleInstance::~GioSingleInstance() {
  g_object_unref(app_);
}

int GioSingleInstance::run(std::function<int()> start, std::function<void()> onSecondStart) {
  start_ = std::move(start);
  onSecondStart_ = std::move(onSecondStart);
  const int status = g_application_run(app_, argc_, argv_);
  return started_ ? status_ : status;
}

void GioSingleInstance::quit(int status) {
  status_ = status;
  g_application_quit(app_);
}

// Runs in the first instance only: once for its own start, then once per later start.
int GioSingleInstance::onCommandLine(GApplication*, GApplicationCommandLine* commandLine,
                                     gpointer data) {
  auto* self = static_cast<GioSingleInstance*>(data);
  if (g_application_command_line_get_is_remote(commandLine)) {
    self->onSecondStart_();
    return 0;
  }
  if (self->started_) return 0;
  self->started_ = true;
  self->status_ = self->start_();
  if (self->status_ == 0) g_application_hold(self->app_);  // resident with the window hidden
  return self->status_;
}

}  // namespace orvalia::host
