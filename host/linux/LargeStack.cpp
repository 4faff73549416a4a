#include "host/common/LargeStack.h"

#include <pthread.h>

namespace orvalia::host {

namespace {
void* runFunction(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}
}  // namespace

bool runOnLargeStack(std::function<void()> fn) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, LARGE_STACK_BYTES) == 0 &&
                       pthread_create(&thread, &attributes, &runFunction, &fn) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace orvalia::host
