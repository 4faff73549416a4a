#pragma once

#include "host/windows/RuntimeLookup.h"

namespace orvalia::host {

// The runtime lookup's sources as this computer has them: the process environment, the registry
// and the file system.
class SystemRuntimeSources final : public RuntimeSources {
 public:
  std::optional<std::wstring> variable(const wchar_t* name) const override;
  std::optional<std::wstring> registryString(Root root, const wchar_t* key, const wchar_t* value,
                                             bool view32) const override;
  bool fileExists(const std::wstring& path) const override;
};

}  // namespace orvalia::host
