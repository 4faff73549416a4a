// Key events as the shortcut capture reads them: any key and code texts, any modifiers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/shortcut/KeyEvent.h"
#include "core/shortcut/ShortcutModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  orvalia::KeyEvent event;
  event.ctrlKey = in.ConsumeBool();
  event.altKey = in.ConsumeBool();
  event.shiftKey = in.ConsumeBool();
  event.metaKey = in.ConsumeBool();
  event.key = in.ConsumeRandomLengthString(16);
  event.code = in.ConsumeRemainingBytesAsString();
  orvalia::shortcutKey(event);
  const auto captured = orvalia::captureShortcut(event);
  const auto hint = orvalia::captureHint(event);
  // A capture yields a valid accelerator, and then no hint.
  if (captured && (!orvalia::isValidShortcut(*captured) || hint)) std::abort();
  return 0;
}
