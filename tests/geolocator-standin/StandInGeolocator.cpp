// A stand-in for the Windows.Devices.Geolocation.Geolocator runtime class, activated through the
// system's RoGetActivationFactory once it is registered under
// HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId\Windows.Devices.Geolocation.Geolocator.
//
// Its interfaces are declared here from the documented slot order, independently of the host's
// own declarations, so that a wrong slot on either side shows as a wrong answer.
//
// What it answers is read, on every call, from the file named by the class key's value
// "StandInScript" (key=value lines; defaults in brackets):
//   access=allowed|denied|unspecified  what RequestAccessAsync reports [allowed]
//   answer=position|denied|unavailable|silent  how a position request ends [position]
//   lat=, lng=, accuracy=              the position [40.4168, -3.7038, 25]
//   delay_ms=                          how long a request takes [0]
// "silent" never completes. When the value "StandInLog" names a file, every request is appended
// to it as one line, and so is the end of every completed position request, once its handler has
// returned.

#include <windows.h>
// after windows.h
#include <activation.h>
#include <asyncinfo.h>
#include <inspectable.h>
#include <process.h>
#include <winstring.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace {

constexpr const wchar_t* CLASS_KEY =
    L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
    L"Windows.Devices.Geolocation.Geolocator";
constexpr const wchar_t* CLASS_NAME = L"Windows.Devices.Geolocation.Geolocator";
constexpr HRESULT ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000E);
constexpr HRESULT ILLEGAL_DELEGATE_ASSIGNMENT = static_cast<HRESULT>(0x80000018);

// IIDs as documented.
constexpr GUID IID_GEOLOCATOR = {
    0xA9C3BF62, 0x4524, 0x4989, {0x8A, 0xA9, 0xDE, 0x01, 0x9D, 0x2E, 0x55, 0x1F}};
constexpr GUID IID_GEOLOCATOR_STATICS = {
    0x9A8E7571, 0x2DF5, 0x4591, {0x9F, 0x87, 0xEB, 0x5F, 0xD8, 0x94, 0xE9, 0xB7}};
constexpr GUID IID_POSITION_OPERATION = {
    0xEE73ECF0, 0x099D, 0x57E5, {0x84, 0x07, 0x5B, 0x32, 0xE5, 0xAF, 0x1C, 0xC4}};
constexpr GUID IID_ACCESS_OPERATION = {
    0xDE2B24D0, 0xB726, 0x57B1, {0xA7, 0xC5, 0xE5, 0xA1, 0x39, 0x32, 0xB7, 0xDE}};
constexpr GUID IID_GEOPOSITION = {
    0xC18D0454, 0x7D41, 0x4FF7, {0xA9, 0x57, 0x9D, 0xFF, 0xB4, 0xEF, 0x7F, 0x5B}};
constexpr GUID IID_GEOCOORDINATE = {
    0xEE21A3AA, 0x976A, 0x4C70, {0x80, 0x3D, 0x08, 0x3E, 0xA5, 0x5B, 0xCB, 0xC4}};
constexpr GUID IID_ACTIVATION_FACTORY = {
    0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_INSPECTABLE = {
    0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
constexpr GUID IID_ASYNC_INFO_ = {
    0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ----- the script ----------------------------------------------------------------------------

std::wstring classValue(const wchar_t* name) {
  wchar_t buffer[MAX_PATH]{};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, CLASS_KEY, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return buffer;
}

std::map<std::string, std::string> script() {
  std::map<std::string, std::string> values;
  const std::wstring path = classValue(L"StandInScript");
  if (path.empty()) return values;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return values;
  char line[256];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  std::fclose(file);
  return values;
}

std::string valueOr(const std::map<std::string, std::string>& values, const char* key,
                    const char* fallback) {
  auto found = values.find(key);
  return found != values.end() ? found->second : fallback;
}

void record(const std::string& line) {
  const std::wstring path = classValue(L"StandInLog");
  if (path.empty()) return;
  FILE* file = _wfopen(path.c_str(), L"ab");
  if (file == nullptr) return;
  std::fputs((line + "\n").c_str(), file);
  std::fclose(file);
}

// ----- interfaces, in documented slot order ----------------------------------------------------

struct IGeocoordinate : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Latitude(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Longitude(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Altitude(void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Accuracy(double* value) = 0;
};

struct IGeoposition : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Coordinate(IGeocoordinate** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CivicAddress(void** value) = 0;
};

template <class Result>
struct IOperation;

template <class Result>
struct ICompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IOperation<Result>* operation, AsyncStatus status) = 0;
};

template <class Result>
struct IOperation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(ICompletedHandler<Result>* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(ICompletedHandler<Result>** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(Result* results) = 0;
};

enum AccessStatus : INT32 { ACCESS_UNSPECIFIED = 0, ACCESS_ALLOWED = 1, ACCESS_DENIED = 2 };
using TimeSpan = INT64;  // 100-ns units

struct IGeolocator : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DesiredAccuracy(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DesiredAccuracy(INT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MovementThreshold(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MovementThreshold(double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReportInterval(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReportInterval(UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LocationStatus(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGeopositionAsync(IOperation<IGeoposition*>** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGeopositionAsyncWithAgeAndTimeout(
      TimeSpan maximumAge, TimeSpan timeout, IOperation<IGeoposition*>** value) = 0;
};

struct IGeolocatorStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(IOperation<AccessStatus>** value) = 0;
};

// ----- objects ---------------------------------------------------------------------------------

// Reference counting and the IInspectable members every object here shares.
template <class Interface, const GUID& Iid>
class Object : public Interface {
 public:
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_INSPECTABLE) ||
        IsEqualGUID(iid, Iid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

class Coordinate final : public Object<IGeocoordinate, IID_GEOCOORDINATE> {
 public:
  Coordinate(double lat, double lng, double accuracy) : lat_(lat), lng_(lng), accuracy_(accuracy) {}
  HRESULT STDMETHODCALLTYPE get_Latitude(double* value) override {
    *value = lat_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Longitude(double* value) override {
    *value = lng_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Altitude(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Accuracy(double* value) override {
    *value = accuracy_;
    return S_OK;
  }

 private:
  double lat_, lng_, accuracy_;
};

class Position final : public Object<IGeoposition, IID_GEOPOSITION> {
 public:
  explicit Position(Coordinate* coordinate) : coordinate_(coordinate) {}
  ~Position() override { coordinate_->Release(); }
  HRESULT STDMETHODCALLTYPE get_Coordinate(IGeocoordinate** value) override {
    coordinate_->AddRef();
    *value = coordinate_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CivicAddress(void**) override { return E_NOTIMPL; }

 private:
  Coordinate* coordinate_;
};

// An operation that a worker thread completes after the delay: a handler set before or after the
// completion is called exactly once, as the system's operations do.
template <class Result, const GUID& Iid>
class Operation final : public Object<IOperation<Result>, Iid>, public IAsyncInfo {
 public:
  using Base = Object<IOperation<Result>, Iid>;
  ~Operation() override {
    if (handler_ != nullptr) handler_->Release();
    if constexpr (std::is_pointer_v<Result>) {
      if (result_ != nullptr) result_->Release();
    }
  }

  // Called once, from the worker.
  void complete(AsyncStatus status, Result result, HRESULT error) {
    ICompletedHandler<Result>* handler = nullptr;
    {
      std::lock_guard lock(mutex_);
      status_ = status;
      result_ = result;
      error_ = error;
      handler = handler_;
      if (handler != nullptr) handler->AddRef();
    }
    if (handler != nullptr) {
      handler->Invoke(this, status);
      handler->Release();
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && IsEqualGUID(iid, IID_ASYNC_INFO_)) {
      *out = static_cast<IAsyncInfo*>(this);
      Base::AddRef();
      return S_OK;
    }
    return Base::QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_Completed(ICompletedHandler<Result>* handler) override {
    if (handler == nullptr) return E_POINTER;
    bool done = false;
    AsyncStatus status;
    {
      std::lock_guard lock(mutex_);
      if (handler_ != nullptr) return ILLEGAL_DELEGATE_ASSIGNMENT;
      handler->AddRef();
      handler_ = handler;
      done = status_ != AsyncStatus::Started;
      status = status_;
    }
    if (done) handler->Invoke(this, status);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Completed(ICompletedHandler<Result>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetResults(Result* results) override {
    std::lock_guard lock(mutex_);
    if (status_ != AsyncStatus::Completed) return ILLEGAL_METHOD_CALL;
    if constexpr (std::is_pointer_v<Result>) {
      if (result_ != nullptr) result_->AddRef();
    }
    *results = result_;
    return S_OK;
  }

  // IAsyncInfo
  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
    std::lock_guard lock(mutex_);
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* error) override {
    std::lock_guard lock(mutex_);
    *error = error_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

 private:
  std::mutex mutex_;
  ICompletedHandler<Result>* handler_ = nullptr;
  AsyncStatus status_ = AsyncStatus::Started;
  Result result_{};
  HRESULT error_ = S_OK;
};

using PositionOperation = Operation<IGeoposition*, IID_POSITION_OPERATION>;
using AccessOperation = Operation<AccessStatus, IID_ACCESS_OPERATION>;

// Runs fn on a thread of its own after the script's delay, holding the operation meanwhile. A
// Windows thread, not a detached std::thread: the thread library's record of a detached thread
// that ends at once can be recycled while it is still ending, and the next thread started then
// is lost.
template <class Op, class Fn>
void later(Op* operation, long delayMs, Fn fn) {
  struct Work {
    Op* operation;
    long delayMs;
    Fn fn;
    static unsigned __stdcall run(void* data) {
      std::unique_ptr<Work> work(static_cast<Work*>(data));
      if (work->delayMs > 0) Sleep(static_cast<DWORD>(work->delayMs));
      work->fn(work->operation);
      work->operation->Release();
      return 0;
    }
  };
  operation->AddRef();
  auto work = std::make_unique<Work>(Work{operation, delayMs, std::move(fn)});
  const auto thread = _beginthreadex(nullptr, 0, &Work::run, work.get(), 0, nullptr);
  if (thread == 0) {
    record("no thread for a completion");
    operation->Release();
    return;
  }
  work.release();
  CloseHandle(reinterpret_cast<HANDLE>(thread));
}

class Geolocator final : public Object<IGeolocator, IID_GEOLOCATOR> {
 public:
  HRESULT STDMETHODCALLTYPE get_DesiredAccuracy(INT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DesiredAccuracy(INT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_MovementThreshold(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_MovementThreshold(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReportInterval(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReportInterval(UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LocationStatus(INT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGeopositionAsync(IOperation<IGeoposition*>**) override {
    record("unexpected call: GetGeopositionAsync");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetGeopositionAsyncWithAgeAndTimeout(
      TimeSpan maximumAge, TimeSpan timeout, IOperation<IGeoposition*>** value) override {
    if (value == nullptr) return E_POINTER;
    const auto values = script();
    const std::string answer = valueOr(values, "answer", "position");
    record("position request maximumAgeMs=" + std::to_string(maximumAge / 10000) +
           " timeoutMs=" + std::to_string(timeout / 10000) + " answer=" + answer);
    auto* operation = new PositionOperation();
    *value = operation;
    if (answer == "silent") return S_OK;
    const double lat = std::atof(valueOr(values, "lat", "40.4168").c_str());
    const double lng = std::atof(valueOr(values, "lng", "-3.7038").c_str());
    const double accuracy = std::atof(valueOr(values, "accuracy", "25").c_str());
    later(operation, std::atol(valueOr(values, "delay_ms", "0").c_str()),
          [answer, lat, lng, accuracy](PositionOperation* op) {
            if (answer == "position") {
              op->complete(AsyncStatus::Completed, new Position(new Coordinate(lat, lng, accuracy)),
                           S_OK);
            } else {
              op->complete(AsyncStatus::Error, nullptr,
                           answer == "denied" ? E_ACCESSDENIED : E_FAIL);
            }
            record("answered a position request");
          });
    return S_OK;
  }
};

// The class factory: activation gives a Geolocator; the statics answer the access question.
class Factory final : public Object<IActivationFactory, IID_ACTIVATION_FACTORY>,
                      public IGeolocatorStatics {
 public:
  using Base = Object<IActivationFactory, IID_ACTIVATION_FACTORY>;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && IsEqualGUID(iid, IID_GEOLOCATOR_STATICS)) {
      *out = static_cast<IGeolocatorStatics*>(this);
      Base::AddRef();
      return S_OK;
    }
    return Base::QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
    if (instance == nullptr) return E_POINTER;
    record("activated");
    *instance = new Geolocator();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RequestAccessAsync(IOperation<AccessStatus>** value) override {
    if (value == nullptr) return E_POINTER;
    const auto values = script();
    const std::string access = valueOr(values, "access", "allowed");
    record("access request answer=" + access);
    auto* operation = new AccessOperation();
    *value = operation;
    const AccessStatus status = access == "denied"    ? ACCESS_DENIED
                                : access == "allowed" ? ACCESS_ALLOWED
                                                      : ACCESS_UNSPECIFIED;
    later(operation, 0,
          [status](AccessOperation* op) { op->complete(AsyncStatus::Completed, status, S_OK); });
    return S_OK;
  }
};

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE
    DllGetActivationFactory(HSTRING classId, IActivationFactory** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  UINT32 length = 0;
  const wchar_t* name = WindowsGetStringRawBuffer(classId, &length);
  if (name == nullptr || std::wstring(name, length) != CLASS_NAME) return CLASS_E_CLASSNOTAVAILABLE;
  *out = new Factory();
  return S_OK;
}

// Threads of ours may still hold operations: never unloaded.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  return S_FALSE;
}

}  // extern "C"
