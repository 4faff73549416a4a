#include "host/windows/WebViewHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "core/controller/AppController.h"
#include "host/common/ViewBridge.h"
#include "host/windows/ComHandler.h"
#include "host/windows/WindowsOrigins.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/fakes/windows/LogRecorder.h"
#include "tests/fakes/windows/MessageOnlyWindow.h"
#include "tests/fakes/windows/StandInRuntime.h"
#include "tests/fakes/windows/TestPage.h"

namespace orvalia::host {
namespace {

using test::besideTheTests;
using test::MessageOnlyWindow;
using test::StandInRuntime;
using test::TEST_PAGE_ASSETS;
using test::TEST_PAGE_INDEX;
using test::TEST_PAGE_SCRIPT;

const std::string SERVICE = "https://servicio.example";
const std::string APP = WindowsOrigins::APP_ORIGIN;

std::wstring tempPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

class WebViewHostTest : public ::testing::Test {
 protected:
  WebViewHostTest()
      : loader_([] { return std::optional<std::wstring>(StandInRuntime::path()); }),
        assets_(TEST_PAGE_ASSETS) {}
  ~WebViewHostTest() override { host_.reset(); }

  WebViewHost& host(bool developmentServer = false) {
    WebViewHost::Options options;
    options.serviceOrigin = SERVICE;
    options.userDataFolder = L"C:\\users\\test\\AppData\\Local\\app.redorvalia.desktop\\WebView2";
    options.developmentServer = developmentServer;
    WebViewHost::Events events;
    events.ready = [this] { ++ready_; };
    events.failed = [this](HRESULT error) { failures_.push_back(error); };
    host_ = std::make_unique<WebViewHost>(loader_, assets_, loop_, options, events);
    return *host_;
  }
  WebViewHost& created() {
    WebViewHost& made = host();
    made.create(parent_);
    standIn_.runPending();
    return made;
  }

  // The web messages the host posted from the stand-in's call number from on.
  std::vector<nlohmann::json> postedMessages(std::size_t from) const {
    const std::string prefix = "PostWebMessageAsJson ";
    const auto calls = standIn_.calls();
    std::vector<nlohmann::json> posted;
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].starts_with(prefix)) {
        posted.push_back(nlohmann::json::parse(calls[i].substr(prefix.size())));
      }
    }
    return posted;
  }

  StandInRuntime standIn_;
  WebView2Loader loader_;
  AssetServer assets_;
  VirtualLoop loop_;
  MessageOnlyWindow parentWindow_{460, 640};
  HWND parent_ = parentWindow_.handle();
  std::unique_ptr<WebViewHost> host_;
  int ready_ = 0;
  std::vector<HRESULT> failures_;
};

TEST_F(WebViewHostTest, NothingBeforeCreateThenTheAppOriginIsFilteredAndLoaded) {
  RECT client{};
  ASSERT_TRUE(GetClientRect(parent_, &client));
  ASSERT_EQ(client.right, 460);
  ASSERT_EQ(client.bottom, 640);
  WebViewHost& view = host();
  EXPECT_TRUE(standIn_.calls().empty());
  EXPECT_FALSE(view.exists());

  view.create(parent_);
  EXPECT_EQ(standIn_.calls(),
            std::vector<std::string>{"CreateWebViewEnvironmentWithOptionsInternal 1 0 "
                                     "C:\\users\\test\\AppData\\Local\\app.redorvalia.desktop\\"
                                     "WebView2 options=null"});
  EXPECT_FALSE(view.exists()) << "the runtime completes later, from the message loop";
  EXPECT_EQ(standIn_.request(APP + "/").status, -1);

  standIn_.runPending();
  ASSERT_TRUE(view.exists());
  const auto filter = standIn_.position("AddWebResourceRequestedFilter " + APP + "/* 0");
  const auto navigate = standIn_.position("Navigate " + APP + "/index.html");
  const auto calls = standIn_.calls();
  ASSERT_LT(filter, calls.size());
  ASSERT_LT(navigate, calls.size());
  EXPECT_LT(filter, navigate) << "the first request must already be ours";
  EXPECT_LT(standIn_.position("add_WebMessageReceived"), navigate);
  EXPECT_EQ(standIn_.count("put_Bounds 0 0 460 640"), 1u) << ::testing::PrintToString(calls);
  EXPECT_EQ(standIn_.count("put_IsVisible 1"), 1u);
  // A build without developer features: no status bar, developer tools or default menus.
  for (const char* setting : {"put_IsStatusBarEnabled 0", "put_AreDevToolsEnabled 0",
                              "put_AreDefaultContextMenusEnabled 0"}) {
    EXPECT_EQ(standIn_.count(setting), 1u) << setting;
  }
  EXPECT_EQ(standIn_.count("unexpected call"), 0u);

  view.create(parent_);  // already there: nothing new
  EXPECT_EQ(standIn_.count("CreateWebViewEnvironmentWithOptionsInternal"), 1u);
  view.resize(RECT{0, 0, 690, 960});  // the window moved to a 150 % screen
  EXPECT_EQ(standIn_.count("put_Bounds 0 0 690 960"), 1u);
}

TEST_F(WebViewHostTest, ServesTheEmbeddedPageWithTheContentPolicy) {
  created();
  const std::string policy = "Content-Security-Policy: " + HostConfig::productionCsp(SERVICE);
  const std::string page(reinterpret_cast<const char*>(TEST_PAGE_INDEX),
                         sizeof TEST_PAGE_INDEX - 1);
  const std::string script(reinterpret_cast<const char*>(TEST_PAGE_SCRIPT),
                           sizeof TEST_PAGE_SCRIPT - 1);
  struct Case {
    std::string uri;
    int status;  // 0: not answered by the host
    std::string body;
    std::string contentType;
  };
  const Case cases[] = {
      {APP + "/", 200, page, "text/html"},
      {APP, 200, page, "text/html"},
      {APP + "/index.html", 200, page, "text/html"},
      {APP + "/settings", 200, page, "text/html"},  // a route of the page: the page itself
      {APP + "/assets/app.js", 200, script, "text/javascript"},
      {APP + "/assets/app.js?v=2#top", 200, script, "text/javascript"},
      {APP + "/assets%2Fapp.js", 200, script, "text/javascript"},
      {APP + "/bad%zz", 404, "", ""},
      {APP + ".evil/", 0, "", ""},
      {"https://app.redorvalia.localhost/", 0, "", ""},
      {SERVICE + "/v1/estado", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto answer = standIn_.request(c.uri);
    ASSERT_EQ(answer.status, c.status);
    if (c.status == 0) continue;
    EXPECT_EQ(answer.body, c.body);
    EXPECT_NE(answer.headers.find(policy), std::string::npos) << answer.headers;
    if (!c.contentType.empty()) {
      EXPECT_NE(answer.headers.find("\r\nContent-Type: " + c.contentType), std::string::npos);
    }
  }
}

TEST_F(WebViewHostTest, KeepsThePageOnItsOriginAndGrantsOnlyItsLocationRequests) {
  created();
  struct Navigation {
    std::string uri;
    bool cancelled;
  };
  const Navigation navigations[] = {
      {APP + "/index.html", false},
      {APP + "/settings", false},
      {"https://app.redorvalia.localhost/index.html", true},
      {APP + ".evil/index.html", true},
      {"http://localhost:1420/", true},  // the development server only when the page is from it
      {"https://example.com/", true},
  };
  for (const auto& n : navigations) {
    EXPECT_EQ(standIn_.navigate(n.uri), n.cancelled ? 1 : 0) << n.uri;
  }
  EXPECT_EQ(standIn_.openWindow("https://example.com/"), 1);
  EXPECT_EQ(standIn_.openWindow(APP + "/index.html"), 1);

  constexpr int GEOLOCATION = 3;
  constexpr int CAMERA = 2;
  struct Permission {
    std::string uri;
    int kind;
    int state;
  };
  const Permission permissions[] = {
      {APP + "/index.html", GEOLOCATION, 1},
      {APP, GEOLOCATION, 1},
      {"https://app.redorvalia.localhost/", GEOLOCATION, 1},
      {"http://localhost:1420/", GEOLOCATION, 1},
      {APP + ".evil/", GEOLOCATION, 0},
      {"http://app.redorvalia.localhost:8080/", GEOLOCATION, 0},
      {"https://example.com/", GEOLOCATION, 0},
      {APP + "/index.html", CAMERA, 0},
  };
  for (const auto& p : permissions) {
    EXPECT_EQ(standIn_.permission(p.uri, p.kind), p.state) << p.uri << " kind " << p.kind;
  }
}

TEST_F(WebViewHostTest, PageMessagesReachTheBridgeOnlyFromTheAppOrigin) {
  RecordingConsole console;
  FakePlatform platform(loop_, console);
  // Texts a script would have to escape reach the page as they are.
  const std::string name = "Equipo </script> \xE2\x80\xA8 \xC3\xB1";
  platform.memorySettings.nombre = name;
  AppController controller{AppControllerDeps(platform)};
  WebViewHost& view = created();
  ViewBridge bridge(controller, view, &WindowsOrigins::is_app_origin);
  const std::string ready = R"({"id":1,"name":"ready","args":{}})";

  standIn_.post("https://example.com/", ready);
  standIn_.post(APP + ".evil/index.html", ready);
  loop_.runUntilIdle();
  EXPECT_EQ(standIn_.count("PostWebMessageAsJson"), 0u) << "nothing answers another page";
  standIn_.navigate(APP + "/index.html");
  EXPECT_EQ(ready_, 0) << "a load is not the page being ready";

  standIn_.post(APP + "/index.html", ready);
  loop_.runUntilIdle();
  const auto calls = standIn_.calls();
  std::vector<nlohmann::json> posted;
  for (const auto& line : calls) {
    const std::string prefix = "PostWebMessageAsJson ";
    if (line.starts_with(prefix))
      posted.push_back(nlohmann::json::parse(line.substr(prefix.size())));
  }
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(ready_, 1) << "told once the state is sent";
  EXPECT_EQ(posted[0]["kind"], "state");
  EXPECT_EQ(posted[0]["payload"]["state"], nlohmann::json(controller.state().toJson()));
  EXPECT_EQ(posted[0]["payload"]["state"]["nombre"], name);
  EXPECT_TRUE(posted[0]["payload"].contains("labels"));
  EXPECT_EQ(posted[1],
            nlohmann::json({{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", nullptr}}));
}

// The page asks, then another page takes its place before the answer comes: the new page numbers
// its calls from 1 again and must not take the old answer for its own. A page that stays gets it.
TEST_F(WebViewHostTest, AnAnswerForAPageThatHasGoneIsDroppedAndTheNextPageGetsItsOwn) {
  constexpr int BROWSER_PROCESS_EXITED = 0;
  constexpr int RENDER_PROCESS_EXITED = 1;
  constexpr int UNRESPONSIVE = 2;
  constexpr std::int64_t SERVICE_ANSWERS_AFTER_MS = 1'000;
  RecordingConsole console;
  FakePlatform platform(loop_, console);
  platform.http = [this](std::string, HttpRequest) -> Task<HttpResponse> {
    co_await sleep(loop_, SERVICE_ANSWERS_AFTER_MS);
    co_return HttpResponse{503, {}, ""};
  };
  AppController controller{AppControllerDeps(platform)};
  WebViewHost& view = created();
  ViewBridge bridge(controller, view, &WindowsOrigins::is_app_origin);
  const std::string page = APP + "/index.html";
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    bool answered;  // the answer reaches the page
  };
  const Case cases[] = {
      {"the page reloads", [&] { standIn_.navigate(page); }, false},
      {"its process ends and it is loaded again",
       [&] {
         standIn_.failProcess(RENDER_PROCESS_EXITED);
         standIn_.navigate(page);
       },
       false},
      {"the web view is made anew",
       [&] {
         standIn_.failProcess(BROWSER_PROCESS_EXITED);
         loop_.runUntilIdle();
         standIn_.runPending();
         standIn_.navigate(page);
       },
       false},
      {"the window was hidden long enough to let the web view go",
       [&] {
         view.release();
         view.create(parent_);
         standIn_.runPending();
         standIn_.navigate(page);
       },
       false},
      {"a navigation away is refused", [&] { standIn_.navigate("https://example.com/"); }, true},
      {"the runtime reports the page unresponsive", [&] { standIn_.failProcess(UNRESPONSIVE); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standIn_.navigate(page);
    const std::size_t from = standIn_.calls().size();
    standIn_.post(page, R"({"id":1,"name":"register","args":{"code":"KTRM204-7"}})");
    c.meanwhile();
    loop_.runUntilIdle();
    loop_.advance(SERVICE_ANSWERS_AFTER_MS);  // the answer comes once the new page is there
    std::vector<nlohmann::json> replies;
    for (const auto& m : postedMessages(from)) {
      if (m["kind"] == "reply") replies.push_back(m);
    }
    if (c.answered) {
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0]["id"], 1);
      EXPECT_TRUE(replies[0]["value"].is_string()) << replies[0];  // the service's trouble
    } else {
      EXPECT_TRUE(replies.empty()) << ::testing::PrintToString(replies);
    }

    const std::size_t next = standIn_.calls().size();
    standIn_.post(page, R"({"id":1,"name":"close_settings","args":{}})");
    loop_.runUntilIdle();
    const auto posted = postedMessages(next);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(),
              nlohmann::json({{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", nullptr}}));
    loop_.advance(ReloadBudget::WINDOW_MS);  // each case with the whole reload budget
  }
}

TEST_F(WebViewHostTest, ReceiverGetsTheEventsSourceNotTheMessagesClaim) {
  WebViewHost& view = created();
  std::vector<std::pair<std::string, std::string>> received;
  view.onMessage([&](const std::string& text, const std::string& origin) {
    received.emplace_back(text, origin);
  });
  standIn_.post("https://example.com/", R"({"origin":"http://app.redorvalia.localhost"})");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].second, "https://example.com/");
}

TEST_F(WebViewHostTest, ReleaseLetsGoOfEverythingTheRuntimeGave) {
  WebViewHost& view = created();
  ASSERT_GT(standIn_.liveObjects(), 0);
  view.release();
  EXPECT_FALSE(view.exists());
  EXPECT_EQ(standIn_.count("Close"), 1u);
  EXPECT_EQ(standIn_.liveObjects(), 0);
  EXPECT_EQ(standIn_.request(APP + "/").status, -1);
  view.postMessage(R"({"kind":"state","payload":{}})");  // no page: nothing happens
  EXPECT_EQ(standIn_.count("PostWebMessageAsJson"), 0u);

  view.create(parent_);  // shown again
  standIn_.runPending();
  EXPECT_TRUE(view.exists());
  EXPECT_EQ(standIn_.count("Navigate " + APP + "/index.html"), 2u);
}

TEST_F(WebViewHostTest, ReleaseDuringCreationDropsTheLateWebView) {
  WebViewHost& view = host();
  view.create(parent_);
  view.release();  // hidden again before the runtime answered
  standIn_.runPending();
  EXPECT_FALSE(view.exists());
  EXPECT_EQ(standIn_.count("Navigate"), 0u);
  EXPECT_EQ(standIn_.liveObjects(), 0);

  view.create(parent_);
  standIn_.runPending();
  EXPECT_TRUE(view.exists());
}

// The runtime may complete a creation after the host is gone (a fast show, hide and release, or
// CoUninitialize pumping messages at the end). Its memory, by then someone else's, stays untouched.
TEST_F(WebViewHostTest, ACompletionAfterTheHostIsGoneIsDroppedWithoutTouchingIt) {
  struct Case {
    const char* late;
    int completedBefore;  // of the environment, then the controller
    const char* logged;
    std::vector<std::string> callsAfter;  // what the late completion does with the runtime
  };
  const Case cases[] = {
      {"environment", 0, "web view: the runtime's environment arrived after release; dropped", {}},
      {"controller",
       1,
       "web view: the runtime's controller arrived after release; dropped",
       {"Close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.late);
    test::LogRecorder log;
    alignas(WebViewHost) unsigned char storage[sizeof(WebViewHost)];
    auto* view = new (storage) WebViewHost(loader_, assets_, loop_, {}, {});
    view->create(parent_);
    for (int i = 0; i < c.completedBefore; ++i) ASSERT_EQ(standIn_.runNext(), 1);
    view->~WebViewHost();
    loop_.runUntilIdle();
    std::memset(storage, 0, sizeof storage);  // the memory taken by something else
    const std::size_t before = standIn_.calls().size();

    ASSERT_EQ(standIn_.runNext(), 1) << "the late completion";
    EXPECT_EQ(standIn_.runPending(), 0) << "nothing more asked of the runtime";
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char byte) {
      return byte == 0;
    })) << "the freed host was written to";
    const auto calls = standIn_.calls();
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
        c.callsAfter);
    EXPECT_EQ(log.count(c.logged), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(standIn_.liveObjects(), 0);
  }
}

// The runtime reports a hung page again every few seconds; only one that has not answered for
// the whole grace is reloaded.
TEST_F(WebViewHostTest, AnUnresponsivePageIsReloadedOnlyWhenItStaysSo) {
  constexpr int UNRESPONSIVE = 2;
  constexpr std::int64_t GRACE_MS = WebViewHost::UNRESPONSIVE_GRACE_MS;
  enum class What { REPORT, SCRIPT_ANSWER, PAGE_MESSAGE };
  struct Step {
    std::int64_t atMs;  // from the first report
    What what;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::size_t reloads;
  };
  const Case cases[] = {
      {"the ping answers just inside the grace",
       {{0, What::REPORT},
        {3'000, What::REPORT},
        {6'000, What::REPORT},
        {9'000, What::REPORT},
        {GRACE_MS - 1, What::SCRIPT_ANSWER}},
       0},
      {"the page posts a message",
       {{0, What::REPORT}, {3'000, What::REPORT}, {4'000, What::PAGE_MESSAGE}},
       0},
      {"the page stays unresponsive",
       {{0, What::REPORT}, {3'000, What::REPORT}, {6'000, What::REPORT}, {9'000, What::REPORT}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    created();
    standIn_.navigate(APP + "/index.html");
    const std::size_t reloads = standIn_.count("Reload");
    const std::size_t pings = standIn_.count("ExecuteScript");
    std::int64_t now = 0;
    for (const auto& step : c.steps) {
      loop_.advance(step.atMs - now);
      now = step.atMs;
      if (step.what == What::REPORT) standIn_.failProcess(UNRESPONSIVE);
      if (step.what == What::SCRIPT_ANSWER) {
        EXPECT_EQ(standIn_.answerScripts(), 1);
      }
      if (step.what == What::PAGE_MESSAGE) standIn_.post(APP + "/index.html", "{}");
    }
    EXPECT_EQ(standIn_.count("ExecuteScript"), pings + 1) << "one ping for one hang";
    loop_.advance(GRACE_MS - 1 - now);
    EXPECT_EQ(standIn_.count("Reload"), reloads) << "never within the grace";
    loop_.advance(1);
    EXPECT_EQ(standIn_.count("Reload"), reloads + c.reloads);
    loop_.advance(ReloadBudget::WINDOW_MS);
    EXPECT_EQ(standIn_.count("Reload"), reloads + c.reloads) << "once";
  }
}

TEST_F(WebViewHostTest, AHangAfterAnAnswerIsANewOneAndEveryReloadSharesTheBudget) {
  constexpr int RENDER_PROCESS_EXITED = 1;
  constexpr int UNRESPONSIVE = 2;
  created();
  standIn_.failProcess(UNRESPONSIVE);
  loop_.advance(2'000);
  EXPECT_EQ(standIn_.answerScripts(), 1);
  loop_.advance(2'000);
  standIn_.failProcess(UNRESPONSIVE);  // hangs again: a new grace from here
  EXPECT_EQ(standIn_.count("ExecuteScript"), 2u);
  loop_.advance(WebViewHost::UNRESPONSIVE_GRACE_MS - 1);
  EXPECT_EQ(standIn_.count("Reload"), 0u);
  loop_.advance(1);
  EXPECT_EQ(standIn_.count("Reload"), 1u);

  standIn_.failProcess(RENDER_PROCESS_EXITED);
  standIn_.failProcess(RENDER_PROCESS_EXITED);
  EXPECT_EQ(standIn_.count("Reload"), 3u);
  standIn_.failProcess(UNRESPONSIVE);
  loop_.advance(WebViewHost::UNRESPONSIVE_GRACE_MS);
  EXPECT_EQ(standIn_.count("Reload"), 3u) << "a fourth within the minute";
}

TEST_F(WebViewHostTest, AFailedPageProcessIsReloadedAtMostThreeTimesAMinute) {
  created();
  constexpr int RENDER_PROCESS_EXITED = 1;
  for (int i = 0; i < 5; ++i) standIn_.failProcess(RENDER_PROCESS_EXITED);
  EXPECT_EQ(standIn_.count("Reload"), 3u);
  loop_.advance(ReloadBudget::WINDOW_MS);
  standIn_.failProcess(RENDER_PROCESS_EXITED);
  EXPECT_EQ(standIn_.count("Reload"), 4u);
  constexpr int GPU_PROCESS_EXITED = 6;  // the runtime restarts its helpers itself
  loop_.advance(ReloadBudget::WINDOW_MS);
  standIn_.failProcess(GPU_PROCESS_EXITED);
  EXPECT_EQ(standIn_.count("Reload"), 4u);
}

TEST_F(WebViewHostTest, AnEndedBrowserProcessGetsANewWebViewWithinTheSameBudget) {
  WebViewHost& view = created();
  constexpr int BROWSER_PROCESS_EXITED = 0;
  for (int round = 2; round <= 4; ++round) {
    standIn_.failProcess(BROWSER_PROCESS_EXITED);
    loop_.runUntilIdle();
    standIn_.runPending();
    ASSERT_TRUE(view.exists());
    EXPECT_EQ(standIn_.count("Navigate " + APP + "/index.html"), static_cast<std::size_t>(round));
  }
  standIn_.failProcess(BROWSER_PROCESS_EXITED);  // a fourth within the minute
  loop_.runUntilIdle();
  standIn_.runPending();
  EXPECT_EQ(standIn_.count("CreateWebViewEnvironmentWithOptionsInternal"), 4u);
}

TEST_F(WebViewHostTest, NoRuntimeIsReportedSoTheWindowCanSaySo) {
  struct Case {
    const char* what;
    WebView2Loader::DllLocator locate;
    HRESULT error;
  };
  const Case cases[] = {
      {"none installed", [] { return std::optional<std::wstring>(); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a DLL without the export",
       [] { return std::optional<std::wstring>(L"C:\\windows\\system32\\version.dll"); },
       HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
      {"a missing file",
       [] { return std::optional<std::wstring>(L"C:\\nowhere\\EmbeddedBrowserWebView.dll"); },
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    failures_.clear();
    WebView2Loader loader(c.locate);
    WebViewHost view(loader, assets_, loop_, {},
                     {{}, [this](HRESULT error) { failures_.push_back(error); }});
    view.create(parent_);
    EXPECT_FALSE(view.exists());
    EXPECT_EQ(failures_, std::vector<HRESULT>{c.error});
  }
}

// The runtime as its updater registers it: a folder per version under the 32-bit registry view.
TEST(WebView2LoaderTest, FindsTheRegisteredRuntimesDll) {
  const wchar_t* key =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::wstring folder = tempPath(L"orvalia-runtime\\131.0.2903.70");
  const std::wstring dll = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  DeleteFileW(dll.c_str());  // left by an earlier run that stopped halfway
  EXPECT_EQ(WebView2Loader::runtimeDll(), std::nullopt);

  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                            nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(opened, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  EXPECT_EQ(WebView2Loader::runtimeDll(), std::nullopt) << "registered, but no DLL there";

  std::wstring made = tempPath(L"orvalia-runtime");
  CreateDirectoryW(made.c_str(), nullptr);
  for (const wchar_t* part : {L"\\131.0.2903.70", L"\\EBWebView", L"\\x64"}) {
    made += part;
    CreateDirectoryW(made.c_str(), nullptr);
  }
  ASSERT_TRUE(CopyFileW(besideTheTests(L"EmbeddedBrowserWebView.dll").c_str(), dll.c_str(), FALSE));
  EXPECT_EQ(WebView2Loader::runtimeDll(), dll);

  {
    // The product's own way of finding it: the copy loads and its export answers.
    WebView2Loader loader;
    auto* done = ComHandler<
        webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
        webview2::ICoreWebView2Environment*>::make([](HRESULT,
                                                      webview2::ICoreWebView2Environment*) {
      return S_OK;
    });
    EXPECT_EQ(loader.createEnvironment(L"C:\\data", done), S_OK);
    done->Release();
  }

  RegDeleteKeyExW(HKEY_CURRENT_USER, key, KEY_WOW64_32KEY, 0);
  DeleteFileW(dll.c_str());
  EXPECT_EQ(WebView2Loader::runtimeDll(), std::nullopt);
}

}  // namespace
}  // namespace orvalia::host
