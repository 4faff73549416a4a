/*
 * Registers one global shortcut with the platform and answers a failed registration with a text
 * for the user. rebind releases the held accelerator and calls bind for the new one, then for the
 * old one if that failed. active_ links these calls: bind sets it on success and clears it on
 * failure.
 */
#include "core/shortcut/ShortcutBinding.h"

#include <exception>
#include <utility>

#include "core/errors/Errors.h"

namespace orvalia {

ShortcutBinding::ShortcutBinding(Platform& platform, std::function<void()> onPress)
    : platform_(platform), onPress_(std::move(onPress)) {}

Task<std::optional<std::string>> ShortcutBinding::bind(std::string accelerator) {
  std::exception_ptr failure;
  try {
    co_await platform_.registerShortcut(accelerator, onPress_);
  } catch (...) {
    // Kept so that it can be described on the console first and then rethrown to pick the user
    // text by type.
    failure = std::current_exception();
  }
  if (!failure) {
    active_ = accelerator;
    platform_.console().warn("[shortcut] registrado: " + accelerator);
    co_return std::nullopt;
  }
  platform_.console().warn("[shortcut] NO se pudo registrar " + accelerator + ":",
                           describeFailure(failure));
  active_.reset();
  std::optional<std::string> unavailable;
  try {
    std::rethrow_exception(failure);
  } catch (const ShortcutUnavailableError& e) {
    unavailable = e.message();  // another combination would fail the same way: say why
  } catch (...) {
  }
  if (unavailable) co_return *unavailable;
  co_return "No se pudo registrar el atajo " + accelerator +
      ": probablemente otra aplicación ya lo usa. Elige otra combinación.";
}

Task<std::optional<std::string>> ShortcutBinding::rebind(std::string accelerator) {
  // Copied because bind overwrites active_, and the old accelerator is needed again if the new one
  // fails.
  const std::optional<std::string> previous = active_;
  if (previous) {
    try {
      co_await platform_.unregisterShortcut(*previous);
    } catch (...) {
    }
  }
  auto error = co_await bind(accelerator);
  // A successful restore sets active_ back to the old accelerator, yet the caller still gets the
  // first error.
  if (error && previous) (void)co_await bind(*previous);
  co_return error;
}

}  // namespace orvalia
