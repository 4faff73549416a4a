#include "host/linux/AutostartEntry.h"

#include <sstream>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

constexpr std::string_view RESERVED = " \t\"'\\><~|&;$*?#()`";
constexpr std::string_view ESCAPED_IN_QUOTES = "\"`$\\";
constexpr const char* GROUP = "[Desktop Entry]";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Undoes the string-level escapes of a desktop-entry value (\s \n \t \r \\).
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (char c = v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += c;
    }
  }
  return out;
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
    if (quote && ESCAPED_IN_QUOTES.find(c) != std::string_view::npos) {
      // The quoting rule's backslash, itself escaped at the string level.
      out += "\\\\";
    }
    if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  if (quote) out += '"';
  return out;
}

std::string autostartEntryText(const std::filesystem::path& executable) {
  std::ostringstream out;
  out << GROUP << "\n"
      << "Type=Application\n"
      << "Name=RED Orvalia\n"
      << "Comment=Botón de pánico de RED Orvalia\n"
      << "Exec=" << quoteExecArgument(executable.string()) << " " << HIDDEN_ARGUMENT << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

std::vector<std::string> parseExecArguments(std::string_view execValue) {
  const std::string value = unescapeValue(execValue);
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool inQuotes = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      current += '%';
      ++i;
      inArg = true;
      continue;
    }
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
      } else if (c == '\\' && i + 1 < value.size() &&
                 ESCAPED_IN_QUOTES.find(value[i + 1]) != std::string_view::npos) {
        current += value[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inArg) args.push_back(std::move(current));
      current.clear();
      inArg = false;
    } else if (c == '"') {
      inQuotes = true;
      inArg = true;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inQuotes) return {};
  if (inArg) args.push_back(std::move(current));
  return args;
}

bool autostartEntryNames(std::string_view text, const std::filesystem::path& executable) {
  bool inGroup = false;
  bool sawGroup = false;
  std::string exec;
  bool hidden = false;
  bool disabled = false;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    auto line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == GROUP;
      sawGroup = sawGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(line.substr(0, eq));
    auto value = trim(line.substr(eq + 1));
    if (key == "Exec") exec = std::string(value);
    if (key == "Hidden") hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") disabled = value == "false";
  }
  if (!sawGroup || hidden || disabled) return false;
  auto args = parseExecArguments(exec);
  return !args.empty() && args.front() == executable.string();
}

}  // namespace orvalia::host
