#include "host/windows/GeolocatorLocation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "host/windows/WinLoop.h"
#include "tests/fakes/TempFolder.h"
#include "tests/fakes/windows/LoopPump.h"
#include "tests/fakes/windows/StandInRuntime.h"
#include "tests/unit/host/CoreRig.h"

namespace orvalia::host {
namespace {

using test::pumpUntil;

constexpr const wchar_t* CLASS_KEY =
    L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
    L"Windows.Devices.Geolocation.Geolocator";
constexpr const char* WINDOWS_LOCATION_HELP =
    "Revisa en Windows: Privacidad y seguridad → Ubicación, \"Servicios de ubicación\" y "
    "\"Permitir que las aplicaciones de escritorio accedan a tu ubicación\".";
constexpr const char* TIMEOUT_TEXT =
    "El sistema tardó demasiado en responder. Prueba a verificar de nuevo; si se repite, el "
    "pánico saldrá sin ubicación. El pánico se enviará igual.";

void unregisterClass() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, CLASS_KEY);
}

void setClassValue(const wchar_t* name, const std::wstring& text) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, CLASS_KEY, name, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Wine has no Geolocator of its own: without a registration the probe says "no service" (the
// location probe's "unsupported"), also when asked again, and leaves the thread's apartment usable.
TEST(GeolocatorLocation, ProbeWithoutTheGeolocatorClassGivesNoService) {
  unregisterClass();
  WinLoop loop;
  EXPECT_EQ(GeolocatorLocation::probe(loop), nullptr);
  EXPECT_EQ(GeolocatorLocation::probe(loop), nullptr);
}

// The stand-in class of tests/geolocator-standin, registered the way the system's are; what it
// answers is written to its script before the probe.
class StandInGeolocatorTest : public ::testing::Test {
 protected:
  StandInGeolocatorTest() {
    unregisterClass();
    setClassValue(L"DllPath", test::besideTheTests(L"orvalia-geolocator-standin.dll"));
    const DWORD inProcess = 0;
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, CLASS_KEY, L"ActivationType", REG_DWORD, &inProcess,
                    sizeof(inProcess));
    setClassValue(L"StandInScript", (folder_.path() / "script").wstring());
    setClassValue(L"StandInLog", (folder_.path() / "calls").wstring());
  }
  ~StandInGeolocatorTest() override { unregisterClass(); }

  void script(const std::string& text) { std::ofstream(folder_.path() / "script") << text; }
  std::string calls() const {
    std::ifstream in(folder_.path() / "calls");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The location service as the program builds it, with its first permission read settled.
  std::unique_ptr<GeolocatorLocation> probe() {
    auto location = GeolocatorLocation::probe(loop_);
    if (location)
      pumpUntil(
          loop_, [&] { return location->permission() != LocationPermissionState::Unknown; }, 5000);
    return location;
  }

  // The location line of "Verificar el equipo" and the line of "Probar ubicación", run side by
  // side as the settings view may, through the core as the program wires it on Windows with this
  // location service; the device is not registered, so the self-test asks nothing of the network.
  std::pair<nlohmann::json, nlohmann::json> locationLines(LocationAccess* location) {
    CoreRig core(loop_, [&](const std::function<bool()>& done) { return pumpUntil(loop_, done); },
                 {"windows", location});
    const auto all = core.send("verify_device");
    const auto one = core.send("test_location");
    const nlohmann::json lines = core.answer(all);
    nlohmann::json fromVerification;
    for (const auto& line : lines) {
      if (line["id"] == "ubicacion") fromVerification = line;
    }
    EXPECT_EQ(lines.size(), 7u);
    return {fromVerification, core.answer(one)};
  }

  WinLoop loop_;
  TempFolder folder_;
};

TEST_F(StandInGeolocatorTest, APositionComesWithItsAccuracyAndTheRequestCarriesTheOptions) {
  script("lat=-12.0464\nlng=-77.0428\naccuracy=18.5\ndelay_ms=150\n");
  auto location = probe();
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(location->permission(), LocationPermissionState::Granted);
  EXPECT_EQ(calls().find("activated"), std::string::npos) << "made before it was needed";

  std::optional<Position> got;
  std::optional<int> error;
  location->getCurrentPosition(
      PositionOptions{false, 3000, 60000}, [&](Position p) { got = p; },
      [&](PositionError e) { error = e.code.value_or(0); });
  ASSERT_TRUE(pumpUntil(
      loop_, [&] { return got || error; }, 5000));
  ASSERT_TRUE(got) << "error " << error.value_or(0);
  EXPECT_DOUBLE_EQ(got->lat, -12.0464);
  EXPECT_DOUBLE_EQ(got->lng, -77.0428);
  EXPECT_EQ(got->accuracyM, std::optional<double>(18.5));
  EXPECT_NE(calls().find("position request maximumAgeMs=60000 timeoutMs=3000"), std::string::npos)
      << calls();
}

TEST_F(StandInGeolocatorTest, ErrorsOfTheServiceKeepTheirMeaning) {
  struct Case {
    const char* answer;
    int code;
  };
  for (const auto& c : {Case{"denied", 1}, Case{"unavailable", 2}}) {
    SCOPED_TRACE(c.answer);
    script(std::string("answer=") + c.answer + "\n");
    auto location = probe();
    ASSERT_NE(location, nullptr);
    std::optional<int> error;
    location->getCurrentPosition(
        PositionOptions{false, 3000, 60000}, [](Position) {},
        [&](PositionError e) { error = e.code.value_or(0); });
    ASSERT_TRUE(pumpUntil(
        loop_, [&] { return error.has_value(); }, 5000));
    EXPECT_EQ(*error, c.code);
  }
}

// The service may be gone (the program ending, a self-test abandoned) before the system answers:
// the late answer must reach nothing.
TEST_F(StandInGeolocatorTest, AnAnswerAfterTheServiceIsGoneReachesNothing) {
  script("delay_ms=200\n");
  auto location = probe();
  ASSERT_NE(location, nullptr);
  bool answered = false;
  location->getCurrentPosition(
      PositionOptions{false, 3000, 0}, [&](Position) { answered = true; },
      [&](PositionError) { answered = true; });
  location.reset();
  ASSERT_TRUE(pumpUntil(loop_, [&] {
    return calls().find("answered a position request") != std::string::npos;
  })) << calls();
  // Whatever the completion queued has run by the time the loop answers a new post.
  bool drained = false;
  loop_.post([&] { drained = true; });
  ASSERT_TRUE(pumpUntil(loop_, [&] { return drained; }));
  EXPECT_FALSE(answered);
}

// The location line of the self-test and of "Probar ubicación" on Windows, against the class as
// the system would answer: a fix, access denied, a service that never answers, no class at all.
TEST_F(StandInGeolocatorTest, SelfTestLocationLines) {
  struct Case {
    const char* name;
    const char* script;  // nullptr: the class is not registered
    const char* status;
    std::string detail;  // a regular expression
  };
  const Case cases[] = {
      {"fix", "accuracy=25\ndelay_ms=100\n", "ok",
       R"(Disponible \(respondió en [0-2]\.[0-9] s, precisión ±25 m\): el pánico se enviará con tu )"
       R"(ubicación\.)"},
      {"denied", "access=denied\nanswer=denied\n", "warn",
       std::string(R"(Bloqueada para esta aplicación\. )") +
           std::regex_replace(WINDOWS_LOCATION_HELP, std::regex(R"([.()])"), R"(\$&)") +
           R"( El pánico se enviará igual, sin ubicación\.)"},
      {"silent", "answer=silent\n", "warn",
       std::string(R"(Sin ubicación tras 10\.[3-9] s\. )") +
           std::regex_replace(TIMEOUT_TEXT, std::regex(R"([.;])"), R"(\$&)")},
      {"no class", nullptr, "warn",
       R"(Sin ubicación tras 0\.0 s\. Esta aplicación no puede acceder a la ubicación en este )"
       R"(equipo\. El pánico se enviará igual, sin ubicación\.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script != nullptr) {
      script(c.script);
    } else {
      unregisterClass();
    }
    auto location = probe();
    ASSERT_EQ(location != nullptr, c.script != nullptr);
    const auto [verification, test] = locationLines(location.get());
    for (const nlohmann::json& line : {verification, test}) {
      EXPECT_EQ(line["id"], "ubicacion");
      EXPECT_EQ(line["label"], "Ubicación");
      EXPECT_EQ(line["status"], c.status);
      const std::string detail = line.value("detail", "");
      EXPECT_TRUE(std::regex_match(detail, std::regex(c.detail))) << detail;
    }
  }
}

}  // namespace
}  // namespace orvalia::host
