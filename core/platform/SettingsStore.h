#pragma once

#include <filesystem>
#include <functional>

#include "core/platform/Console.h"
#include "core/platform/Settings.h"

namespace orvalia {

// Keeps the settings record in one JSON file, replaced atomically: a crash mid-write leaves the
// old or the new record, never a torn one.
class SettingsStore {
 public:
  static constexpr const char* FILE_NAME = "redorvalia.settings.json";
  static constexpr const char* TEMP_SUFFIX = ".tmp";

  // Moves the finished temporary file over the record; throws std::filesystem::filesystem_error.
  using RenameFunction =
      std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

  // folder is created when missing; rename defaults to std::filesystem::rename. Failures are
  // written to console, never thrown.
  SettingsStore(std::filesystem::path folder, Console& console, RenameFunction rename = {});

  // The stored record; the empty record when the file is missing, unreadable or not a JSON object.
  Settings load() const;
  // Replaces the stored record; on failure logs it, keeps the previous file and answers false.
  bool save(const Settings& settings);

  const std::filesystem::path& filePath() const { return file_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  Console& console_;
  RenameFunction rename_;
};

}  // namespace orvalia
