#include "tests/fakes/windows/StandInRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace orvalia::test {

namespace {

constexpr const char* DLL_MAIN_PREFIX = "DllMain ";

// The stand-in takes ASCII addresses and texts only.
std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::wstring besideTheTests(const wchar_t* name) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

StandInRuntime::StandInRuntime(std::wstring dll, bool hold) : dll_(std::move(dll)) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  log_ = std::wstring(folder) + L"orvalia-standin.log";
  DeleteFileW(log_.c_str());
  SetEnvironmentVariableW(L"ORVALIA_STANDIN_LOG", log_.c_str());
  if (!hold) return;
  held_ = LoadLibraryW(dll_.c_str());
  if (held_ == nullptr) ADD_FAILURE() << "the stand-in runtime does not load";
}

StandInRuntime::~StandInRuntime() {
  if (loaded()) runPending();
  if (held_ != nullptr) FreeLibrary(held_);
  SetEnvironmentVariableW(L"ORVALIA_STANDIN_LOG", nullptr);
  DeleteFileW(log_.c_str());
}

std::wstring StandInRuntime::path() {
  return besideTheTests(L"EmbeddedBrowserWebView.dll");
}

std::wstring StandInRuntime::unloadablePath() {
  return besideTheTests(L"standin-unloadable\\EmbeddedBrowserWebView.dll");
}

std::size_t StandInRuntime::loads() const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), "DllMain attach"));
}

std::size_t StandInRuntime::unloads() const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), "DllMain detach"));
}

int StandInRuntime::runPending() const {
  return fn<int()>("StandInRunPending")();
}

int StandInRuntime::runNext() const {
  return fn<int()>("StandInRunNext")();
}

int StandInRuntime::answerScripts() const {
  return fn<int()>("StandInAnswerScripts")();
}

int StandInRuntime::liveObjects() const {
  return fn<int()>("StandInLiveObjects")();
}

int StandInRuntime::navigate(const std::string& uri) const {
  return fn<int(const wchar_t*)>("StandInNavigate")(wide(uri).c_str());
}

int StandInRuntime::permission(const std::string& uri, int kind) const {
  return fn<int(const wchar_t*, int)>("StandInRequestPermission")(wide(uri).c_str(), kind);
}

int StandInRuntime::openWindow(const std::string& uri) const {
  return fn<int(const wchar_t*)>("StandInOpenWindow")(wide(uri).c_str());
}

int StandInRuntime::failProcess(int kind) const {
  return fn<int(int)>("StandInFailProcess")(kind);
}

int StandInRuntime::post(const std::string& source, const std::string& text) const {
  return fn<int(const wchar_t*, const wchar_t*)>("StandInPostMessage")(wide(source).c_str(),
                                                                       wide(text).c_str());
}

StandInRuntime::Answer StandInRuntime::request(const std::string& uri) const {
  Answer answer;
  std::vector<char> headers(4096), body(65536);
  std::size_t length = 0;
  answer.status = fn<int(const wchar_t*, char*, std::size_t, char*, std::size_t, std::size_t*)>(
      "StandInRequest")(wide(uri).c_str(), headers.data(), headers.size(), body.data(), body.size(),
                        &length);
  if (answer.status > 0) {
    answer.headers = headers.data();
    answer.body.assign(body.data(), length);
  }
  return answer;
}

std::vector<std::string> StandInRuntime::lines() const {
  std::ifstream file(std::string(log_.begin(), log_.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> StandInRuntime::calls() const {
  auto all = lines();
  std::erase_if(all, [](const std::string& line) { return line.starts_with(DLL_MAIN_PREFIX); });
  return all;
}

std::size_t StandInRuntime::count(const std::string& prefix) const {
  const auto lines = calls();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

std::size_t StandInRuntime::position(const std::string& prefix) const {
  const auto lines = calls();
  const auto at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.starts_with(prefix); });
  return static_cast<std::size_t>(at - lines.begin());
}

}  // namespace orvalia::test
