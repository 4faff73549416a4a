#include "host/common/UserFolders.h"

#include <windows.h>

#include <shlobj.h>

#include <string>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"
#include "host/windows/WindowsErrorText.h"

namespace orvalia::host {

namespace {

// Spelled out, so no GUID library has to be linked.
constexpr KNOWNFOLDERID LOCAL_APP_DATA = {
    0xf1b32785, 0x6fba, 0x4fcf, {0x9d, 0x55, 0x7b, 0x8e, 0x7f, 0x15, 0x70, 0x91}};
constexpr KNOWNFOLDERID ROAMING_APP_DATA = {
    0x3eb685db, 0x65f9, 0x4cf6, {0xa0, 0x3a, 0xe3, 0xef, 0x65, 0x72, 0x9f, 0x3d}};

std::filesystem::path appFolderUnder(const KNOWNFOLDERID& base, const char* name) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(base, KF_FLAG_CREATE, nullptr, &path);
  if (FAILED(result) || path == nullptr) {
    CoTaskMemFree(path);
    throw HostError(std::string("Windows names no ") + name + " folder (HRESULT " +
                    std::to_string(static_cast<unsigned long>(result)) + ")");
  }
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  return folder / HostConfig::APP_ID;
}

}  // namespace

std::filesystem::path programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      throw HostError(windowsError("cannot find this program's path"));
    }
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

// %APPDATA%\app.redorvalia.desktop
std::filesystem::path configFolder() {
  return appFolderUnder(ROAMING_APP_DATA, "roaming application data");
}

// %LOCALAPPDATA%\app.redorvalia.desktop\logs
std::filesystem::path logFolder() {
  return appFolderUnder(LOCAL_APP_DATA, "local application data") / "logs";
}

}  // namespace orvalia::host
