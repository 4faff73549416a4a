#include "host/linux/AutostartEntry.h"

#include <glib.h>

#include <memory>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

// An Exec argument is quoted in double quotes only: a single quote is one of the reserved
// characters, so the shell's single-quote form would not be a valid entry.
constexpr std::string_view RESERVED = " \t\"'\\><~|&;$*?#()`";
constexpr std::string_view ESCAPED_IN_QUOTES = "\"`$\\";
constexpr const char* GROUP = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<char, GFree>;

// The key file parsed from text; null when it is not one.
KeyFile parseKeyFile(std::string_view text) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return nullptr;
  return file;
}

// The arguments of an Exec value with the string-level escapes undone: "%%" is a literal "%",
// the rest is the shell's double-quote rule, which GLib's shell parser applies.
std::vector<std::string> splitExec(std::string_view value) {
  std::string command;
  for (std::size_t i = 0; i < value.size(); ++i) {
    command += value[i];
    if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
  }
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) return {};
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

bool isTrue(GKeyFile* file, const char* key) {
  return g_key_file_get_boolean(file, GROUP, key, nullptr) != FALSE;
}

}  // namespace

std::string quoteExecArgument(std::string_view argument) {
  for (char c : argument) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) throw HostError("an Exec argument cannot hold control characters");
  }
  std::string out;
  const bool quote = argument.empty() || argument.find_first_of(RESERVED) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";  // not a field code
      continue;
    }
    if (quote && ESCAPED_IN_QUOTES.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string autostartEntryText(const std::filesystem::path& executable) {
  const std::string exec = quoteExecArgument(executable.string()) + " " + HIDDEN_ARGUMENT;
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), GROUP, "Type", "Application");
  g_key_file_set_string(file.get(), GROUP, "Name", "RED Orvalia");
  g_key_file_set_string(file.get(), GROUP, "Comment", "Botón de pánico de RED Orvalia");
  g_key_file_set_string(file.get(), GROUP, "Exec", exec.c_str());
  g_key_file_set_boolean(file.get(), GROUP, "Terminal", FALSE);
  g_key_file_set_boolean(file.get(), GROUP, "X-GNOME-Autostart-enabled", TRUE);
  gsize size = 0;
  OwnedText text(g_key_file_to_data(file.get(), &size, nullptr));
  return std::string(text.get(), size);
}

std::vector<std::string> parseExecArguments(std::string_view execValue) {
  KeyFile file = parseKeyFile("[" + std::string(GROUP) + "]\nExec=" + std::string(execValue));
  if (!file) return {};
  OwnedText value(g_key_file_get_string(file.get(), GROUP, "Exec", nullptr));
  return value ? splitExec(value.get()) : std::vector<std::string>{};
}

bool autostartEntryNames(std::string_view text, const std::filesystem::path& executable) {
  KeyFile file = parseKeyFile(text);
  if (!file || !g_key_file_has_group(file.get(), GROUP)) return false;
  if (isTrue(file.get(), "Hidden")) return false;
  GError* error = nullptr;
  const bool enabled =
      g_key_file_get_boolean(file.get(), GROUP, "X-GNOME-Autostart-enabled", &error) != FALSE;
  const bool disabled = error == nullptr && !enabled;
  g_clear_error(&error);
  if (disabled) return false;
  OwnedText exec(g_key_file_get_string(file.get(), GROUP, "Exec", nullptr));
  if (!exec) return false;
  auto args = splitExec(exec.get());
  return !args.empty() && args.front() == executable.string();
}

}  // namespace orvalia::host
