#pragma once

#include <filesystem>
#include <vector>

namespace orvalia::host {

// What the program writes (settings record, log, the web engine's data) is for its user alone:
// another local user must not read the subscriber's name or the last panic's id.
class PrivateFiles {
 public:
  // From now on, files and folders this process and its children create give group and others
  // no access (0600 and 0700), whatever umask the session has.
  static void restrictNew();
  // Takes group and other access off each folder given and the regular files directly in it, as
  // older versions left them. Only entries that are the user's own and no symbolic link are
  // touched; a folder that does not exist is skipped; a failure is logged, never thrown.
  static void tighten(const std::vector<std::filesystem::path>& folders);
};

}  // namespace orvalia::host
