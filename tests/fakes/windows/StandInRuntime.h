#pragma once

#include <windows.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalia::test {

// A file beside the running test program.
std::wstring besideTheTests(const wchar_t* name);

// The stand-in web-view runtime, driven through its exports. Holding it, the driver's own handle
// keeps it (and its state) loaded for the driver's life, whatever the loader does; otherwise the
// driver reaches it while something else has it loaded. Every call the host makes into it, and
// every load and unload, is logged to a temporary file.
class StandInRuntime {
 public:
  // dll: which copy of the stand-in; hold: whether the driver loads it itself.
  explicit StandInRuntime(std::wstring dll = path(), bool hold = true);
  // Runs what is still queued (the hosts are gone by then), so the next test starts clean.
  ~StandInRuntime();
  StandInRuntime(const StandInRuntime&) = delete;
  StandInRuntime& operator=(const StandInRuntime&) = delete;

  // Where the stand-in's DLL is; the variant that exports DllCanUnloadNow.
  static std::wstring path();
  static std::wstring unloadablePath();
  bool loaded() const { return module() != nullptr; }
  // How often the DLL was loaded into the process, and unloaded from it, since the driver began.
  std::size_t loads() const;
  std::size_t unloads() const;

  // Runs the completions the runtime has queued; how many ran.
  int runPending() const;
  // Runs the first queued completion only (what it queues waits); 0 when none was queued.
  int runNext() const;
  // The page answers again: the scripts it was given run; how many (-1 without a web view).
  int answerScripts() const;
  // The runtime's objects the host still holds.
  int liveObjects() const;
  // A navigation to uri: 1 when the host cancelled it, else 0 and a new document loads and
  // finishes loading.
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

  // Every call the host made so far, one line each (loads and unloads left out).
  std::vector<std::string> calls() const;
  // How many calls start with prefix.
  std::size_t count(const std::string& prefix) const;
  // Where the first call starting with prefix is; the number of calls when none.
  std::size_t position(const std::string& prefix) const;

 private:
  HMODULE module() const { return held_ != nullptr ? held_ : GetModuleHandleW(dll_.c_str()); }
  std::vector<std::string> lines() const;
  template <class Fn>
  Fn* fn(const char* name) const {
    HMODULE loadedModule = module();
    if (loadedModule == nullptr) throw std::runtime_error("the stand-in is not loaded");
    auto* found =
        reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(loadedModule, name)));
    if (found == nullptr) throw std::runtime_error(std::string("no export ") + name);
    return found;
  }

  std::wstring dll_;
  std::wstring log_;
  HMODULE held_ = nullptr;
};

}  // namespace orvalia::test
