// Accelerator texts as the host parses them and the core checks and shows them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors/Errors.h"
#include "core/shortcut/ShortcutModel.h"
#include "host/common/Accelerator.h"
#include "host/linux/KeyNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  orvalia::isValidShortcut(text);
  orvalia::displayShortcut(text);
  try {
    const auto parsed = orvalia::host::parseAccelerator(text);
    // What parses has a canonical form that parses to the same combination and is valid.
    const std::string canonical = parsed.canonical();
    if (!(orvalia::host::parseAccelerator(canonical) == parsed)) std::abort();
    if (!orvalia::isValidShortcut(canonical)) std::abort();
    orvalia::host::x11Keysym(parsed);
  } catch (const orvalia::HostError&) {
  }
  return 0;
}
