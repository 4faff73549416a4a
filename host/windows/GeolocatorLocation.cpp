#include "host/windows/GeolocatorLocation.h"

#include "host/windows/WinRtGeolocation.h"
// after the Windows headers
#include <roapi.h>
#include <spdlog/spdlog.h>
#include <winstring.h>

#include <atomic>
#include <cwchar>
#include <optional>

namespace orvalia::host {

namespace {

constexpr std::int64_t HUNDRED_NS_PER_MS = 10000;
constexpr int CODE_PERMISSION_DENIED = 1;
constexpr int CODE_POSITION_UNAVAILABLE = 2;
constexpr int CODE_TIMEOUT = 3;
constexpr HRESULT TIMEOUT_RESULT = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
// A very long wait for "no limit of ours": one day.
constexpr std::int64_t NO_LIMIT_MS = 24LL * 60 * 60 * 1000;

// What a completed operation left; written on the completing thread before the id is
// delivered, read on the loop after.
struct PositionOutcome {
  std::optional<Position> position;
  int code = CODE_POSITION_UNAVAILABLE;
};
struct AccessOutcome {
  std::optional<winrt::AccessStatus> status;
};

int codeFor(HRESULT error) {
  if (error == E_ACCESSDENIED) return CODE_PERMISSION_DENIED;
  if (error == TIMEOUT_RESULT) return CODE_TIMEOUT;
  return CODE_POSITION_UNAVAILABLE;
}

HRESULT errorOf(IUnknown* operation) {
  winrt::AsyncInfo* info = nullptr;
  HRESULT error = E_FAIL;
  if (SUCCEEDED(
          operation->QueryInterface(winrt::IID_ASYNC_INFO, reinterpret_cast<void**>(&info)))) {
    if (FAILED(info->vtbl->get_ErrorCode(info, &error))) error = E_FAIL;
    winrt::release(info);
  }
  return error;
}

void readPosition(winrt::PositionOperation* operation, winrt::AsyncState state,
                  PositionOutcome& out) {
  if (state != winrt::AsyncState::COMPLETED) {
    out.code = state == winrt::AsyncState::ERROR_STATE
                   ? codeFor(errorOf(reinterpret_cast<IUnknown*>(operation)))
                   : CODE_POSITION_UNAVAILABLE;
    return;
  }
  winrt::Geoposition* position = nullptr;
  winrt::Geocoordinate* coordinate = nullptr;
  if (SUCCEEDED(operation->vtbl->GetResults(operation, &position)) && position != nullptr &&
      SUCCEEDED(position->vtbl->get_Coordinate(position, &coordinate)) && coordinate != nullptr) {
    Position p;
    double accuracy = 0;
    if (SUCCEEDED(coordinate->vtbl->get_Latitude(coordinate, &p.lat)) &&
        SUCCEEDED(coordinate->vtbl->get_Longitude(coordinate, &p.lng))) {
      if (SUCCEEDED(coordinate->vtbl->get_Accuracy(coordinate, &accuracy))) p.accuracyM = accuracy;
      out.position = p;
    }
  }
  winrt::release(coordinate);
  winrt::release(position);
}

void readAccess(winrt::AccessOperation* operation, winrt::AsyncState state, AccessOutcome& out) {
  winrt::AccessStatus status = winrt::AccessStatus::UNSPECIFIED;
  if (state == winrt::AsyncState::COMPLETED &&
      SUCCEEDED(operation->vtbl->GetResults(operation, &status))) {
    out.status = status;
  }
}

// A completed handler of ours: agile, reference counted, holding only what a foreign thread may
// touch (the outcome and a sender).
template <class Result, class Outcome, const GUID& HandlerIid>
class Handler : public winrt::CompletedHandler<Result> {
 public:
  using Read = void (*)(winrt::AsyncOperation<Result>*, winrt::AsyncState, Outcome&);

  Handler(std::shared_ptr<Outcome> outcome, LoopInbox::Sender sender, std::uint64_t id, Read read)
      : outcome_(std::move(outcome)), sender_(std::move(sender)), id_(id), read_(read) {
    this->vtbl = &VTBL;
  }

 private:
  static HRESULT STDMETHODCALLTYPE queryInterface(winrt::CompletedHandler<Result>* self, REFIID iid,
                                                  void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, winrt::IID_AGILE_OBJECT) ||
        IsEqualGUID(iid, HandlerIid)) {
      *out = self;
      addRef(self);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE addRef(winrt::CompletedHandler<Result>* self) {
    return ++static_cast<Handler*>(self)->references_;
  }
  static ULONG STDMETHODCALLTYPE release(winrt::CompletedHandler<Result>* self) {
    const ULONG left = --static_cast<Handler*>(self)->references_;
    if (left == 0) delete static_cast<Handler*>(self);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(winrt::CompletedHandler<Result>* self,
                                          winrt::AsyncOperation<Result>* operation,
                                          winrt::AsyncState state) {
    auto* handler = static_cast<Handler*>(self);
    if (operation != nullptr) handler->read_(operation, state, *handler->outcome_);
    handler->sender_.deliver(handler->id_);
    return S_OK;
  }

  static constexpr winrt::CompletedHandlerVtbl<Result> VTBL = {{&queryInterface, &addRef, &release},
                                                               &invoke};

  std::atomic<ULONG> references_{1};
  std::shared_ptr<Outcome> outcome_;
  LoopInbox::Sender sender_;
  std::uint64_t id_;
  Read read_;
};

using PositionCompleted =
    Handler<winrt::Geoposition*, PositionOutcome, winrt::IID_POSITION_HANDLER>;
using AccessCompleted = Handler<winrt::AccessStatus, AccessOutcome, winrt::IID_ACCESS_HANDLER>;

// An HSTRING naming a constant, without copying it.
struct ClassName {
  HSTRING_HEADER header{};
  HSTRING value = nullptr;
  HRESULT result;
  explicit ClassName(const wchar_t* name)
      : result(WindowsCreateStringReference(name, static_cast<UINT32>(std::wcslen(name)), &header,
                                            &value)) {}
};

LocationPermissionState stateFor(std::optional<winrt::AccessStatus> status) {
  if (!status) return LocationPermissionState::Unknown;
  switch (*status) {
    case winrt::AccessStatus::ALLOWED:
      return LocationPermissionState::Granted;
    case winrt::AccessStatus::DENIED:
      return LocationPermissionState::Denied;
    case winrt::AccessStatus::UNSPECIFIED:
      return LocationPermissionState::Prompt;
  }
  return LocationPermissionState::Unknown;
}

}  // namespace

std::unique_ptr<GeolocatorLocation> GeolocatorLocation::probe(EventLoop& loop) {
  // A thread that is already single-threaded (the window's) keeps its apartment; WinRT works there.
  const HRESULT init = RoInitialize(RO_INIT_MULTITHREADED);
  const bool balance = SUCCEEDED(init);
  if (!balance && init != RPC_E_CHANGED_MODE) {
    spdlog::info("location: the Windows Runtime could not start ({:#x})",
                 static_cast<unsigned>(init));
    return nullptr;
  }
  // The class's factory tells whether the service exists and reads the permission; the
  // Geolocator itself is made at the first position request.
  ClassName name(winrt::GEOLOCATOR_CLASS);
  winrt::GeolocatorStatics* statics = nullptr;
  HRESULT result = name.result;
  if (SUCCEEDED(result)) {
    result = RoGetActivationFactory(name.value, winrt::IID_GEOLOCATOR_STATICS,
                                    reinterpret_cast<void**>(&statics));
  }
  if (FAILED(result)) {
    spdlog::info("location: no Windows location service ({:#x})", static_cast<unsigned>(result));
    if (balance) RoUninitialize();
    return nullptr;
  }
  return std::unique_ptr<GeolocatorLocation>(
      new GeolocatorLocation(loop, nullptr, statics, balance));
}

HRESULT GeolocatorLocation::activate() {
  if (geolocator_ != nullptr) return S_OK;
  ClassName name(winrt::GEOLOCATOR_CLASS);
  IInspectable* instance = nullptr;
  HRESULT result = name.result;
  if (SUCCEEDED(result)) result = RoActivateInstance(name.value, &instance);
  if (SUCCEEDED(result)) {
    result =
        instance->QueryInterface(winrt::IID_GEOLOCATOR, reinterpret_cast<void**>(&geolocator_));
    instance->Release();
  }
  if (FAILED(result)) geolocator_ = nullptr;
  return result;
}

GeolocatorLocation::GeolocatorLocation(EventLoop& loop, winrt::Geolocator* geolocator,
                                       winrt::GeolocatorStatics* statics, bool balanceRoInitialize)
    : geolocator_(geolocator),
      statics_(statics),
      balanceRoInitialize_(balanceRoInitialize),
      inbox_(loop) {
  refreshPermission();
}

GeolocatorLocation::~GeolocatorLocation() {
  winrt::release(statics_);
  winrt::release(geolocator_);
  if (balanceRoInitialize_) RoUninitialize();
}

void GeolocatorLocation::refreshPermission() {
  auto outcome = std::make_shared<AccessOutcome>();
  const std::uint64_t id =
      inbox_.expect([this, outcome] { permission_ = stateFor(outcome->status); });
  winrt::AccessOperation* operation = nullptr;
  if (FAILED(statics_->vtbl->RequestAccessAsync(statics_, &operation)) || operation == nullptr) {
    inbox_.withdraw(id);
    permission_ = LocationPermissionState::Unknown;
    return;
  }
  auto* handler = new AccessCompleted(outcome, inbox_.sender(), id, &readAccess);
  if (FAILED(operation->vtbl->put_Completed(operation, handler))) {
    inbox_.withdraw(id);
    permission_ = LocationPermissionState::Unknown;
  }
  handler->vtbl->unknown.Release(handler);
  winrt::release(operation);
}

void GeolocatorLocation::getCurrentPosition(const PositionOptions& options,
                                            std::function<void(Position)> onPosition,
                                            std::function<void(PositionError)> onError) {
  auto outcome = std::make_shared<PositionOutcome>();
  const std::uint64_t id = inbox_.expect([this, outcome, onPosition, onError] {
    if (outcome->position) {
      onPosition(*outcome->position);
    } else {
      onError(PositionError{outcome->code});
    }
    refreshPermission();
  });
  const std::int64_t timeoutMs = options.timeoutMs > 0 ? options.timeoutMs : NO_LIMIT_MS;
  const winrt::TimeSpan maximumAge{options.maximumAgeMs * HUNDRED_NS_PER_MS};
  const winrt::TimeSpan timeout{timeoutMs * HUNDRED_NS_PER_MS};
  winrt::PositionOperation* operation = nullptr;
  HRESULT result = activate();
  if (SUCCEEDED(result)) {
    result = geolocator_->vtbl->GetGeopositionAsyncWithAgeAndTimeout(geolocator_, maximumAge,
                                                                     timeout, &operation);
  }
  if (SUCCEEDED(result) && operation == nullptr) result = E_POINTER;
  if (SUCCEEDED(result)) {
    auto* handler = new PositionCompleted(outcome, inbox_.sender(), id, &readPosition);
    result = operation->vtbl->put_Completed(operation, handler);
    handler->vtbl->unknown.Release(handler);
    winrt::release(operation);
  }
  if (FAILED(result)) {
    inbox_.withdraw(id);
    throw std::runtime_error("the location request could not be made (" + std::to_string(result) +
                             ")");
  }
}

}  // namespace orvalia::host
