// The window's page lifetime over the real web-view host: against the stand-in runtime beside the
// tests, and with no runtime at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "host/common/TrayMenu.h"
#include "host/windows/FallbackNotice.h"
#include "host/windows/PageLifetime.h"
#include "host/windows/WebViewHost.h"
#include "host/windows/WindowsOrigins.h"
#include "tests/fakes/host/FakeHostServices.h"
#include "tests/fakes/windows/MessageOnlyWindow.h"
#include "tests/fakes/windows/StandInRuntime.h"
#include "tests/fakes/windows/TestPage.h"

namespace orvalia::host {
namespace {

using test::MessageOnlyWindow;
using test::StandInRuntime;
using test::TEST_PAGE_ASSETS;

const std::string START = std::string(WindowsOrigins::APP_ORIGIN) + "/index.html";

class PageLifetimeWebViewTest : public ::testing::Test {
 protected:
  ~PageLifetimeWebViewTest() override {
    lifetime_.reset();
    view_.reset();
  }

  // As the shell wires them: the loader first, the web view in the window, the lifetime over both.
  void wire(WebView2Loader::DllLocator locate) {
    loader_ = std::make_unique<WebView2Loader>(std::move(locate));
    view_ = std::make_unique<WebViewHost>(
        *loader_, assets_, loop_,
        WebViewHost::Options{"https://servicio.example", userData(), false, false},
        WebViewHost::Events{[this] { lifetime_->ready(); },
                            [this](HRESULT error) { lifetime_->failed(error); }});
    lifetime_ = std::make_unique<PageLifetime>(
        window_, loop_,
        PageLifetime::Page{[this] { view_->create(parent_); }, [this] { view_->release(); },
                           [this](HRESULT error) { fallbacks_.push_back(error); }});
  }
  static std::wstring userData() {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"orvalia-lifetime-data";
  }
  void showWindow() {
    lifetime_->show();
    lifetime_->unminimize();
    lifetime_->setFocus();
  }
  void unwire() {
    lifetime_.reset();
    view_.reset();
    loader_.reset();
  }

  StandInRuntime standIn_;
  VirtualLoop loop_;
  AssetServer assets_{TEST_PAGE_ASSETS};
  FakeWindow window_;
  MessageOnlyWindow parentWindow_{460, 640};
  HWND parent_ = parentWindow_.handle();
  std::unique_ptr<WebView2Loader> loader_;
  std::unique_ptr<WebViewHost> view_;
  std::unique_ptr<PageLifetime> lifetime_;
  std::vector<HRESULT> fallbacks_;
};

TEST_F(PageLifetimeWebViewTest, ThePageLivesWhileTheWindowIsWanted) {
  ASSERT_TRUE(standIn_.loaded());
  wire([] { return std::optional<std::wstring>(StandInRuntime::path()); });
  loop_.advance(WindowLifetime::RELEASE_AFTER_HIDDEN_MS);
  EXPECT_EQ(standIn_.count("CreateWebViewEnvironment"), 0u) << "nothing before the first show";
  EXPECT_EQ(standIn_.liveObjects(), 0);

  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    showWindow();
    standIn_.runPending();
    EXPECT_EQ(standIn_.count("CreateWebViewEnvironment"), round);
    EXPECT_EQ(standIn_.count("AddWebResourceRequestedFilter"), round);
    EXPECT_EQ(standIn_.count("Navigate " + START), round);
    EXPECT_FALSE(window_.visible) << "not shown before the page has the state";

    standIn_.navigate(START);
    EXPECT_FALSE(window_.visible) << "loaded, but not yet sent the state";
    view_->pageReady();  // as the bridge says once it has sent the state
    EXPECT_EQ(window_.steps, (std::vector<std::string>{"show", "unminimize", "setFocus"}));
    ASSERT_TRUE(view_->exists());

    window_.steps.clear();
    lifetime_->hide();
    loop_.advance(WindowLifetime::RELEASE_AFTER_HIDDEN_MS - 1);
    EXPECT_TRUE(view_->exists());
    loop_.advance(1);
    EXPECT_FALSE(view_->exists());
    EXPECT_EQ(standIn_.count("Close"), round);
    EXPECT_EQ(standIn_.liveObjects(), 0) << "controller and environment let go";
    window_.steps.clear();
  }
  EXPECT_TRUE(fallbacks_.empty());
}

// Code of the runtime may still run after the last of its objects is gone: its DLL stays unless
// it says it may go.
TEST_F(PageLifetimeWebViewTest, TheRuntimeStaysLoadedUnlessItSaysItMayGo) {
  // A copy of its own, so that no other test has loaded it into this process.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"orvalia-resident-runtime";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring resident = folder + L"\\EmbeddedBrowserWebView.dll";
  ASSERT_TRUE(CopyFileW(StandInRuntime::path().c_str(), resident.c_str(), FALSE));

  struct Case {
    const char* what;
    std::wstring dll;
    bool unloadedAtRelease;
  };
  const Case cases[] = {
      {"without DllCanUnloadNow", resident, false},
      {"DllCanUnloadNow answering S_OK", StandInRuntime::unloadablePath(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInRuntime runtime(c.dll, /*hold=*/false);
    ASSERT_FALSE(runtime.loaded());
    wire([dll = c.dll] { return std::optional<std::wstring>(dll); });
    for (std::size_t round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      showWindow();
      ASSERT_TRUE(runtime.loaded());
      runtime.runPending();
      runtime.navigate(START);
      view_->pageReady();
      ASSERT_TRUE(view_->exists());
      lifetime_->hide();
      loop_.advance(WindowLifetime::RELEASE_AFTER_HIDDEN_MS);
      loop_.runUntilIdle();
      ASSERT_FALSE(view_->exists());
      EXPECT_EQ(runtime.loaded(), !c.unloadedAtRelease);
      EXPECT_EQ(runtime.unloads(), c.unloadedAtRelease ? round : 0u);
    }
    EXPECT_EQ(runtime.loads(), c.unloadedAtRelease ? 2u : 1u);
    unwire();
    EXPECT_EQ(runtime.loaded(), !c.unloadedAtRelease) << "not even when the loader goes";
    EXPECT_EQ(runtime.unloads(), c.unloadedAtRelease ? 2u : 0u);
  }
}

// The tray menu's opening: the web view is made in the hidden window, "Ajustes" shows it at once;
// a menu closed with no choice lets it go after the hold.
TEST_F(PageLifetimeWebViewTest, ThePagePreparedAtTheMenuIsShownAtOnceOrLetGo) {
  ASSERT_TRUE(standIn_.loaded());
  wire([] { return std::optional<std::wstring>(StandInRuntime::path()); });
  constexpr std::int64_t HOLD_MS = TrayMenu::PRESTART_HOLD_MS;

  lifetime_->prepare(HOLD_MS);
  standIn_.runPending();
  EXPECT_EQ(standIn_.count("CreateWebViewEnvironment"), 1u);
  EXPECT_EQ(standIn_.count("Navigate " + START), 1u);
  standIn_.navigate(START);
  view_->pageReady();
  EXPECT_TRUE(window_.steps.empty()) << "made hidden: nothing shown before \"Ajustes\"";
  lifetime_->keepPrepared(HOLD_MS);  // the menu closed
  showWindow();                      // "Ajustes"
  EXPECT_EQ(window_.steps, (std::vector<std::string>{"show", "unminimize", "setFocus"}));
  EXPECT_EQ(standIn_.count("CreateWebViewEnvironment"), 1u) << "the prepared page, not a new one";
  loop_.advance(HOLD_MS * 2);
  EXPECT_TRUE(view_->exists()) << "shown: no longer held for the menu";

  lifetime_->hide();
  loop_.advance(WindowLifetime::RELEASE_AFTER_HIDDEN_MS);
  ASSERT_FALSE(view_->exists());
  window_.steps.clear();

  lifetime_->prepare(HOLD_MS);  // opened, and closed a second later with no choice
  standIn_.runPending();
  standIn_.navigate(START);
  loop_.advance(1000);
  lifetime_->keepPrepared(HOLD_MS);
  loop_.advance(HOLD_MS - 1);
  EXPECT_TRUE(view_->exists());
  loop_.advance(1);
  EXPECT_FALSE(view_->exists());
  EXPECT_EQ(standIn_.liveObjects(), 0) << "controller and environment let go";
  EXPECT_TRUE(window_.steps.empty());
  EXPECT_TRUE(fallbacks_.empty());
}

TEST_F(PageLifetimeWebViewTest, WithoutARuntimeTheWindowShowsTheNoticeAtOnce) {
  wire([] { return std::optional<std::wstring>(); });
  showWindow();
  EXPECT_EQ(window_.steps, (std::vector<std::string>{"show", "unminimize", "setFocus"}));
  EXPECT_EQ(fallbacks_, std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)});
  EXPECT_NE(FallbackNotice::text(fallbacks_.at(0)).find(L"falta Microsoft Edge WebView2 Runtime"),
            std::wstring::npos);
  EXPECT_FALSE(view_->exists());

  // Later shows reuse the notice: no new attempt, no second notice.
  lifetime_->hide();
  loop_.advance(WindowLifetime::RELEASE_AFTER_HIDDEN_MS);
  window_.steps.clear();
  showWindow();
  lifetime_->failed(E_FAIL);
  EXPECT_EQ(window_.steps, (std::vector<std::string>{"show", "unminimize", "setFocus"}));
  EXPECT_EQ(fallbacks_.size(), 1u);
  EXPECT_EQ(standIn_.count("CreateWebViewEnvironment"), 0u);
}

// Wine makes top-level windows (and so children) only with a display; Xvfb will do.
TEST(FallbackNoticeWindow, CoversTheClientAreaAndFollowsItsSize) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrvaliaNoticeParent";
  RegisterClassW(&windowClass);
  HWND parent = CreateWindowExW(0, windowClass.lpszClassName, L"main", WS_POPUP, 0, 0, 460, 640,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (parent == nullptr) GTEST_SKIP() << "no display: Wine makes no top-level window";
  {
    FallbackNotice notice(parent, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetParent(notice.handle()), parent);
    RECT covered{};
    GetClientRect(notice.handle(), &covered);
    EXPECT_EQ(covered.right, 460);
    EXPECT_EQ(covered.bottom, 640);
    notice.resize(RECT{0, 0, 690, 960});  // moved to a 150 % screen
    GetClientRect(notice.handle(), &covered);
    EXPECT_EQ(covered.right, 690);
    EXPECT_EQ(covered.bottom, 960);
  }
  EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr) << "the notice goes with its object";
  DestroyWindow(parent);
}

TEST(FallbackNoticeText, NamesWhatIsMissingWhereToGetItAndWhatStillWorks) {
  struct Case {
    HRESULT error;
    const wchar_t* cause;
  };
  const Case cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"falta Microsoft Edge WebView2 Runtime."},
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"falta Microsoft Edge WebView2 Runtime."},
      {E_FAIL, L"Microsoft Edge WebView2 Runtime no se pudo iniciar (error 0x80004005)."},
      {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), L"no se pudo iniciar (error 0x8007007F)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned long>(c.error));
    const std::wstring text = FallbackNotice::text(c.error);
    EXPECT_TRUE(text.starts_with(L"No se pudo mostrar la ventana: "));
    EXPECT_NE(text.find(c.cause), std::wstring::npos);
    EXPECT_NE(text.find(L"página de descargas de Microsoft (busca «WebView2 Runtime»)"),
              std::wstring::npos);
    EXPECT_TRUE(text.ends_with(L"El atajo de pánico y el icono de la bandeja siguen funcionando."));
  }
}

}  // namespace
}  // namespace orvalia::host
