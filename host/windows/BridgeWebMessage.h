#pragma once

#include <optional>
#include <string>

namespace orvalia::host {

// The page bridge speaks to the page in scripts ("window.__orvaliaBridge.reply(id, ok, value)" and
// "...state(payload)"); the Windows page takes web messages instead. This gives the web message
// of one such script: {"kind":"reply","id","ok","value"} or {"kind":"state","payload"}; nothing
// for any other script.
std::optional<std::string> bridgeWebMessage(const std::string& script);

}  // namespace orvalia::host
