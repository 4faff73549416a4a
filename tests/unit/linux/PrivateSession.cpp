#include "tests/unit/linux/PrivateSession.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvalia::test {
namespace {

constexpr auto START_LIMIT = std::chrono::seconds(10);
constexpr const char* KEYRING_PASSWORD = "contract";

// A child process of the test program, given the signal to end when the program does (even when
// it crashes) and ended with it otherwise.
class Child {
 public:
  // Starts argv with this environment plus `extra`; `keepOpen` is a descriptor the child keeps
  // (its number appears in argv), `input` what its standard input reads before the end.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
        int keepOpen = -1, const std::string* input = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (extra.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int inputPipe[2] = {-1, -1};
    if (input != nullptr && pipe(inputPipe) != 0) throw std::runtime_error("no pipe");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (input != nullptr) {
        dup2(inputPipe[0], STDIN_FILENO);
        close(inputPipe[0]);
        close(inputPipe[1]);
      }
      for (int fd = 3; fd < 256; ++fd) {
        if (fd != keepOpen) close(fd);
      }
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (input != nullptr) {
      close(inputPipe[0]);
      if (write(inputPipe[1], input->data(), input->size()) < 0) {
        throw std::runtime_error("cannot write to " + argv[0]);
      }
      close(inputPipe[1]);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Starts the child with the write end of a pipe as descriptor `fd` and answers the first line it
// writes there.
std::string firstLineFrom(std::unique_ptr<Child>& child, std::vector<std::string> argv,
                          const std::map<std::string, std::string>& extra,
                          const std::string& fdPlaceholder) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("no pipe");
  for (auto& a : argv) {
    if (auto at = a.find(fdPlaceholder); at != std::string::npos) {
      a.replace(at, fdPlaceholder.size(), std::to_string(fds[1]));
    }
  }
  child = std::make_unique<Child>(argv, extra, fds[1]);
  close(fds[1]);
  std::string line;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (line.empty()) throw std::runtime_error(argv[0] + " did not start");
  return line;
}

class XServer {
 public:
  XServer() {
    const std::string number = firstLineFrom(
        xvfb_,
        {"Xvfb", "-displayfd", "@FD", "-ac", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, {},
        "@FD");
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }

 private:
  std::unique_ptr<Child> xvfb_;
};

bool hasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The bus and the keyring as the e2e harness starts them: a session of their own below a
// temporary folder, and no system bus (gnome-keyring quits when its system bus connection
// closes).
class Keyring {
 public:
  Keyring() {
    char pattern[] = "/tmp/orvalia-keyring-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no folder for the keyring");
    root_ = pattern;
    const std::string address = "unix:path=" + (root_ / "bus").string();
    const auto config = root_ / "session.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>" << address
                          << "</listen><policy context='default'><allow send_destination='*'/>"
                             "<allow receive_sender='*'/><allow own='*'/></policy></busconfig>\n";
    std::map<std::string, std::string> session{
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", address},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root_ / "no-system-bus").string()},
    };
    for (const char* folder : {"home", "data", "runtime"}) {
      std::filesystem::create_directories(root_ / folder);
      std::filesystem::permissions(root_ / folder, std::filesystem::perms::owner_all);
    }
    firstLineFrom(
        bus_,
        {"dbus-daemon", "--nofork", "--print-address=@FD", "--config-file=" + config.string()},
        session, "@FD");
    const std::string password = KEYRING_PASSWORD;
    keyring_ =
        std::make_unique<Child>(std::vector<std::string>{"gnome-keyring-daemon", "--foreground",
                                                         "--unlock", "--components=secrets"},
                                session, -1, &password);
    waitForSecrets(address);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  ~Keyring() {
    keyring_.reset();
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  static void waitForSecrets(const std::string& address) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) throw std::runtime_error("cannot connect to the private bus");
    const auto end = std::chrono::steady_clock::now() + START_LIMIT;
    bool ready = false;
    while (!(ready = hasOwner(bus, "org.freedesktop.secrets")) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!ready) throw std::runtime_error("gnome-keyring did not come on the private bus");
  }

  std::filesystem::path root_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> keyring_;
};

}  // namespace

void usePrivateXServer() {
  static XServer server;
}

void usePrivateKeyring() {
  static Keyring keyring;
}

}  // namespace orvalia::test
