#include "host/windows/Win32SingleInstance.h"

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/errors/Errors.h"
#include "host/windows/Utf16.h"
#include "host/windows/WindowOwner.h"
#include "host/windows/WindowsErrorText.h"

namespace orvalia::host {

namespace {

constexpr const wchar_t* INSTANCE_WINDOW_CLASS = L"OrvaliaInstanceWindow";
// Marks our hand-over among WM_COPYDATA messages ("ORVA").
constexpr ULONG_PTR HAND_OVER_TAG = 0x4F525641;
// A command line is at most 32767 UTF-16 units; with the directory this is plenty.
constexpr DWORD HAND_OVER_LIMIT_BYTES = 2 * 65536 * sizeof(wchar_t);
constexpr DWORD RETRY_PAUSE_MS = 50;

std::vector<std::string> splitCommandLine(const std::wstring& commandLine) {
  // An empty line would be read as this program's own path.
  if (commandLine.empty()) return {};
  int count = 0;
  LPWSTR* parts = CommandLineToArgvW(commandLine.c_str(), &count);
  if (parts == nullptr) return {};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(parts[i]));
  LocalFree(parts);
  return arguments;
}

std::wstring workingDirectory() {
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
  return dir;
}

}  // namespace

Win32SingleInstance::Win32SingleInstance(WinLoop& loop, std::wstring name)
    : loop_(loop), name_(std::move(name)) {
  mutex_ = CreateMutexW(nullptr, FALSE, name_.c_str());
  const DWORD error = GetLastError();
  if (mutex_ == nullptr && error != ERROR_ACCESS_DENIED) {
    throw HostError(windowsError("cannot create the single-instance mutex"));
  }
  // Access denied: the mutex exists, made by a process this one may not open (another integrity
  // level of the same user): an instance runs.
  primary_ = mutex_ != nullptr && error != ERROR_ALREADY_EXISTS;
}

Win32SingleInstance::~Win32SingleInstance() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

int Win32SingleInstance::run(std::function<int()> start, std::function<void()> onSecondStart) {
  if (!primary_) {
    if (!handOver(GetCommandLineW(), workingDirectory())) {
      std::fputs("RED Orvalia is running but did not answer the hand-over\n", stderr);
    }
    return HAND_OVER_EXIT_STATUS;
  }
  // Answered from the loop, so a later start during the set-up finds the window built.
  listen([this, show = std::move(onSecondStart)](SecondStart) { loop_.post(show); });
  const int status = start();
  return status != 0 ? status : loop_.run();
}

void Win32SingleInstance::quit(int status) {
  loop_.quit(status);
}

void Win32SingleInstance::listen(std::function<void(SecondStart)> onSecondStart) {
  onSecondStart_ = std::move(onSecondStart);
  if (window_ != nullptr) return;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &Win32SingleInstance::windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = INSTANCE_WINDOW_CLASS;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw HostError(windowsError("cannot register the single-instance window class"));
  }
  window_ = CreateWindowExW(0, INSTANCE_WINDOW_CLASS, name_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                            nullptr, instance, this);
  if (window_ == nullptr) throw HostError(windowsError("cannot create the single-instance window"));
}

LRESULT CALLBACK Win32SingleInstance::windowProc(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  auto* self = windowOwner<Win32SingleInstance>(window, message, lParam);
  if (self != nullptr && message == WM_COPYDATA) {
    return self->receive(*reinterpret_cast<const COPYDATASTRUCT*>(lParam)) ? TRUE : FALSE;
  }
  if (message == WM_NCDESTROY) forgetWindowOwner(window);
  return DefWindowProcW(window, message, wParam, lParam);
}

// The payload: the working directory, a NUL, then the command line.
bool Win32SingleInstance::receive(const COPYDATASTRUCT& data) {
  if (data.dwData != HAND_OVER_TAG || data.lpData == nullptr ||
      data.cbData > HAND_OVER_LIMIT_BYTES || data.cbData % sizeof(wchar_t) != 0) {
    return false;
  }
  const std::wstring payload(static_cast<const wchar_t*>(data.lpData),
                             data.cbData / sizeof(wchar_t));
  const auto separator = payload.find(L'\0');
  if (separator == std::wstring::npos) return false;
  SecondStart start;
  start.workingDirectory = narrow(payload.substr(0, separator));
  start.arguments = splitCommandLine(payload.substr(separator + 1));
  if (onSecondStart_) onSecondStart_(std::move(start));
  return true;
}

bool Win32SingleInstance::handOver(const std::wstring& commandLine,
                                   const std::wstring& workingDirectory, DWORD waitMs) const {
  std::wstring payload = workingDirectory;
  payload += L'\0';
  payload += commandLine;
  COPYDATASTRUCT data{};
  data.dwData = HAND_OVER_TAG;
  data.cbData = static_cast<DWORD>(payload.size() * sizeof(wchar_t));
  data.lpData = payload.data();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    HWND running = FindWindowExW(HWND_MESSAGE, nullptr, INSTANCE_WINDOW_CLASS, name_.c_str());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (running != nullptr) {
      // This start came from the user, so it may pass the foreground on to the running one.
      DWORD process = 0;
      GetWindowThreadProcessId(running, &process);
      if (process != 0) AllowSetForegroundWindow(process);
      DWORD_PTR accepted = FALSE;
      const auto timeout = static_cast<UINT>(std::max<long long>(left, RETRY_PAUSE_MS));
      if (SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG | SMTO_BLOCK, timeout, &accepted) != 0 &&
          accepted == TRUE) {
        return true;
      }
    }
    if (left <= 0) return false;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min<long long>(left, RETRY_PAUSE_MS)));
  }
}

}  // namespace orvalia::host
