#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalia::host {

// The text a vault rejection carries for a Windows error code: "Windows ERROR_NOT_FOUND" for the
// codes the credential store is known to give, else "Windows error code {code}".
std::string windowsErrorText(std::uint32_t code);

// The message of a failed Windows call: "{what} (Windows error {code})".
std::string windowsError(std::string_view what, std::uint32_t code);
// The same with the calling thread's last error code.
std::string windowsError(std::string_view what);

}  // namespace orvalia::host
