#include "host/windows/UserFolders.h"

#include <windows.h>

#include <shlobj.h>

#include <string>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"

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

std::filesystem::path localAppFolder() {
  return appFolderUnder(LOCAL_APP_DATA, "local application data");
}

std::filesystem::path roamingAppFolder() {
  return appFolderUnder(ROAMING_APP_DATA, "roaming application data");
}

}  // namespace orvalia::host
