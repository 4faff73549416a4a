// The page's messages as the bridge checks them, any text from any origin; and any text as a host
// message made into a script.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "host/common/AppOrigin.h"
#include "host/common/PageScript.h"
#include "host/common/ViewBridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string origin =
      in.ConsumeBool() ? std::string("orvalia://app/index.html") : in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const auto verdict = orvalia::host::validateBridgeMessage(
      text, origin, [](const std::string& page) { return orvalia::host::is_app_origin(page); });
  if (const auto* call = std::get_if<orvalia::host::BridgeCall>(&verdict)) {
    if (!call->args.is_object() || call->name.empty()) std::abort();
    if (text.size() > orvalia::host::ViewBridge::MAX_MESSAGE_BYTES) std::abort();
    orvalia::host::scriptJson(nlohmann::ordered_json(call->args));
  }
  // The same text as a host message for a web view that takes scripts: one call or nothing.
  if (const auto script = orvalia::host::pageMessageScript(text)) {
    if (!script->ends_with(")") || script->find("receive(") == std::string::npos) std::abort();
  }
  return 0;
}
