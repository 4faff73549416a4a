// The settings file as read back: any bytes. Whatever is accepted is written out again and reads
// back as the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/platform/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const orvalia::Settings loaded = orvalia::Settings::fromJsonText(text);
  const std::string written = loaded.toJsonText();
  const orvalia::Settings again = orvalia::Settings::fromJsonText(written);
  if (again.toJsonText() != written) std::abort();
  return 0;
}
