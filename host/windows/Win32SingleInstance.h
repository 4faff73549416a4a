#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "host/common/SingleInstance.h"
#include "host/windows/WinLoop.h"

namespace orvalia::host {

// The single instance per log-on session. The first start holds a named mutex and a hidden message
// window named after it; a later start finds that window and hands it its command line and working
// directory (WM_COPYDATA).
class Win32SingleInstance final : public SingleInstance {
 public:
  static constexpr const wchar_t* DEFAULT_NAME = L"Local\\app.redorvalia.desktop";
  // How long a later start waits for the first one to listen (it may still be starting up).
  static constexpr DWORD HAND_OVER_WAIT_MS = 5000;

  struct SecondStart {
    std::vector<std::string> arguments;  // UTF-8, the program path first
    std::string workingDirectory;        // UTF-8
  };

  // Opens or creates the named mutex; throws HostError when neither is possible. loop is the
  // first start's, on this thread.
  explicit Win32SingleInstance(WinLoop& loop, std::wstring name = DEFAULT_NAME);
  ~Win32SingleInstance() override;
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

  // A later start hands this process's command line and working directory over. Throws HostError
  // when the first start's message window cannot be created.
  int run(std::function<int()> start, std::function<void()> onSecondStart) override;
  void quit(int status) override;

  // Whether this is the first instance (it created the mutex).
  bool isPrimary() const { return primary_; }

  // First instance, on its loop thread: onSecondStart runs there for every later start, while
  // the later start waits for the answer, so it should only queue work. Throws HostError when
  // the message window cannot be created.
  void listen(std::function<void(SecondStart)> onSecondStart);

  // Later start: lets the running instance take the foreground, then hands over; false when no
  // running instance accepted it within waitMs.
  bool handOver(const std::wstring& commandLine, const std::wstring& workingDirectory,
                DWORD waitMs = HAND_OVER_WAIT_MS) const;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool receive(const COPYDATASTRUCT& data);

  WinLoop& loop_;
  std::wstring name_;
  HANDLE mutex_ = nullptr;
  bool primary_ = false;
  HWND window_ = nullptr;
  std::function<void(SecondStart)> onSecondStart_;
};

}  // namespace orvalia::host
