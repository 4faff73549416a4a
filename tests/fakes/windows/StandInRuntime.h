#pragma once

#include <windows.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalia::test {

// A file beside the running test program.
std::wstring besideTheTests(const wchar_t* name);

// The stand-in web-view runtime beside the tests, driven through its exports. Its own handle
// keeps it (and its state) loaded for the driver's life, whatever the loader does; every call
// the host makes into it is logged to a temporary file.
class StandInRuntime {
 public:
  StandInRuntime();
  ~StandInRuntime();
  StandInRuntime(const StandInRuntime&) = delete;
  StandInRuntime& operator=(const StandInRuntime&) = delete;

  // Where the stand-in's DLL is.
  static std::wstring path();
  bool loaded() const { return module_ != nullptr; }

  // Runs the completions the runtime has queued; how many ran.
  int runPending() const;
  // The runtime's objects the host still holds.
  int liveObjects() const;
  // The page at uri has finished loading (and painted).
  int navigate(const std::string& uri) const;
  // The page at uri asks for a permission of the given kind; the host's answer.
  int permission(const std::string& uri, int kind) const;
  // The page at uri tries to open a new window.
  int openWindow(const std::string& uri) const;
  // The browser process fails in the given way.
  int failProcess(int kind) const;
  // The page at source posts text to the host.
  int post(const std::string& source, const std::string& text) const;

  struct Answer {
    int status = 0;  // -1 when nothing handles the address
    std::string headers;
    std::string body;
  };
  // What the host serves for uri.
  Answer request(const std::string& uri) const;

  // Every call the host made so far, one line each.
  std::vector<std::string> calls() const;
  // How many calls start with prefix.
  std::size_t count(const std::string& prefix) const;
  // Where the first call starting with prefix is; the number of calls when none.
  std::size_t position(const std::string& prefix) const;

 private:
  template <class Fn>
  Fn* fn(const char* name) const {
    auto* found = reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    if (found == nullptr) throw std::runtime_error(std::string("no export ") + name);
    return found;
  }

  std::wstring log_;
  HMODULE module_ = nullptr;
};

}  // namespace orvalia::test
