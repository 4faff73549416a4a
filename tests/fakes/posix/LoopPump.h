#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>

namespace orvalia::test {

// Iterates the thread's default main context (as the host's loop runs it) until done() or until
// limitMs passed; done()'s last answer.
inline bool pumpUntil(const std::function<bool()>& done, std::int64_t limitMs) {
  bool limitReached = false;
  const guint limit = g_timeout_add(
      static_cast<guint>(limitMs),
      [](gpointer reached) -> gboolean {
        *static_cast<bool*>(reached) = true;
        return G_SOURCE_REMOVE;
      },
      &limitReached);
  while (!done() && !limitReached) g_main_context_iteration(nullptr, TRUE);
  if (!limitReached) g_source_remove(limit);
  return done();
}

}  // namespace orvalia::test
