#include "host/windows/SystemRuntimeSources.h"

#include <windows.h>

#include <vector>

namespace orvalia::host {

namespace {
std::wstring expanded(const std::wstring& text) {
  const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::wstring out(size, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
  if (written == 0 || written > size) return text;
  out.resize(written - 1);
  return out;
}
}  // namespace

std::optional<std::wstring> SystemRuntimeSources::variable(const wchar_t* name) const {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

std::optional<std::wstring> SystemRuntimeSources::registryString(Root root, const wchar_t* key,
                                                                 const wchar_t* value,
                                                                 bool view32) const {
  HKEY opened = nullptr;
  const REGSAM access = KEY_READ | (view32 ? KEY_WOW64_32KEY : 0);
  if (RegOpenKeyExW(root == Root::MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key, 0, access,
                    &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD bytes = 0;
  LSTATUS status = RegQueryValueExW(opened, value, nullptr, &type, nullptr, &bytes);
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    status = RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                              &bytes);
  } else if (status == ERROR_SUCCESS) {
    status = ERROR_INVALID_DATA;
  }
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::nullopt;
  text.back() = L'\0';  // a stored value need not end in one
  std::wstring read(text.data());
  return type == REG_EXPAND_SZ ? expanded(read) : read;
}

bool SystemRuntimeSources::fileExists(const std::wstring& path) const {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace orvalia::host
