#include "core/platform/SettingsStore.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace orvalia {

namespace {
// A path for messages, in UTF-8 whatever the OS's narrow encoding.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
}  // namespace

SettingsStore::SettingsStore(std::filesystem::path folder, Console& console, RenameFunction rename)
    : folder_(std::move(folder)),
      file_(folder_ / FILE_NAME),
      console_(console),
      rename_(std::move(rename)) {
  if (!rename_) {
    rename_ = [](const std::filesystem::path& from, const std::filesystem::path& to) {
      std::filesystem::rename(from, to);
    };
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    console_.error("[settings] no se pudo crear la carpeta " + utf8(folder_) + ":", ec.message());
  }
}

Settings SettingsStore::load() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return Settings::fromJsonText(text);
}

bool SettingsStore::save(const Settings& settings) {
  // Appended as a path: through string() a folder such as "C:\Users\Núñez" would not survive the
  // narrow code page on Windows.
  std::filesystem::path temp = file_;
  temp += TEMP_SUFFIX;
  try {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);  // the folder may have been removed
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("cannot open " + utf8(temp));
      out << settings.toJsonText();
      out.flush();
      out.close();
      if (out.fail()) throw std::runtime_error("cannot write " + utf8(temp));
    }
    rename_(temp, file_);
    return true;
  } catch (const std::exception& e) {
    console_.error("[settings] no se pudo guardar " + utf8(file_) + ":", e.what());
  } catch (...) {
    console_.error("[settings] no se pudo guardar " + utf8(file_) + ":", "unknown failure");
  }
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  return false;
}

}  // namespace orvalia
