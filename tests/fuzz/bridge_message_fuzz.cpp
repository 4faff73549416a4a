// The page's messages as the bridge checks them: any text from any origin.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "host/common/AppOrigin.h"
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
  return 0;
}
