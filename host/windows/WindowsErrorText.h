#pragma once

#include <cstdint>
#include <string>

namespace orvalia::host {

// The text a vault rejection carries for a Windows error code: "Windows ERROR_NOT_FOUND" for the
// codes the credential store is known to give, else "Windows error code {code}".
std::string windowsErrorText(std::uint32_t code);

}  // namespace orvalia::host
