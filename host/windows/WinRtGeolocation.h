#pragma once

// The few Windows.Devices.Geolocation interfaces the location service calls, declared here
// because the toolchain has no header for them. Each is a C-style vtable so that every slot we
// call can be checked against the documented order (absolute indexes; IUnknown takes 0-2,
// IInspectable 0-5). Slots we never call are placeholders.

#include <windows.h>
// after windows.h
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

namespace orvalia::host::winrt {

using Unused = void*;

enum class AsyncState : std::int32_t { STARTED = 0, COMPLETED = 1, CANCELED = 2, ERROR_STATE = 3 };
enum class AccessStatus : std::int32_t { UNSPECIFIED = 0, ALLOWED = 1, DENIED = 2 };

// Windows.Foundation.TimeSpan: 100-ns units.
struct TimeSpan {
  std::int64_t duration;
};

template <class Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);
  ULONG(STDMETHODCALLTYPE* Release)(Self*);
};

template <class Self>
struct InspectableSlots {
  UnknownSlots<Self> unknown;
  Unused GetIids;
  Unused GetRuntimeClassName;
  Unused GetTrustLevel;
};

template <class Vtbl>
struct Object {
  const Vtbl* vtbl;
};

// IAsyncInfo, 00000036-0000-0000-C000-000000000046.
struct AsyncInfo;
struct AsyncInfoVtbl {
  InspectableSlots<AsyncInfo> inspectable;
  Unused get_Id;
  HRESULT(STDMETHODCALLTYPE* get_Status)(AsyncInfo*, AsyncState*);
  HRESULT(STDMETHODCALLTYPE* get_ErrorCode)(AsyncInfo*, HRESULT*);
  Unused Cancel;
  Unused Close;
};
struct AsyncInfo : Object<AsyncInfoVtbl> {};
inline constexpr GUID IID_ASYNC_INFO = {
    0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static_assert(offsetof(AsyncInfoVtbl, get_Status) == 7 * sizeof(void*));
static_assert(offsetof(AsyncInfoVtbl, get_ErrorCode) == 8 * sizeof(void*));

// IGeocoordinate, EE21A3AA-976A-4C70-803D-083EA55BCBC4 (some headers carry a typo: …-AC70-…).
struct Geocoordinate;
struct GeocoordinateVtbl {
  InspectableSlots<Geocoordinate> inspectable;
  HRESULT(STDMETHODCALLTYPE* get_Latitude)(Geocoordinate*, double*);
  HRESULT(STDMETHODCALLTYPE* get_Longitude)(Geocoordinate*, double*);
  Unused get_Altitude;
  HRESULT(STDMETHODCALLTYPE* get_Accuracy)(Geocoordinate*, double*);
};
struct Geocoordinate : Object<GeocoordinateVtbl> {};
inline constexpr GUID IID_GEOCOORDINATE = {
    0xEE21A3AA, 0x976A, 0x4C70, {0x80, 0x3D, 0x08, 0x3E, 0xA5, 0x5B, 0xCB, 0xC4}};
static_assert(offsetof(GeocoordinateVtbl, get_Latitude) == 6 * sizeof(void*));
static_assert(offsetof(GeocoordinateVtbl, get_Longitude) == 7 * sizeof(void*));
static_assert(offsetof(GeocoordinateVtbl, get_Accuracy) == 9 * sizeof(void*));

// IGeoposition, C18D0454-7D41-4FF7-A957-9DFFB4EF7F5B.
struct Geoposition;
struct GeopositionVtbl {
  InspectableSlots<Geoposition> inspectable;
  HRESULT(STDMETHODCALLTYPE* get_Coordinate)(Geoposition*, Geocoordinate**);
};
struct Geoposition : Object<GeopositionVtbl> {};
inline constexpr GUID IID_GEOPOSITION = {
    0xC18D0454, 0x7D41, 0x4FF7, {0xA9, 0x57, 0x9D, 0xFF, 0xB4, 0xEF, 0x7F, 0x5B}};
static_assert(offsetof(GeopositionVtbl, get_Coordinate) == 6 * sizeof(void*));

// IAsyncOperation<T> and its completed handler, for T = Geoposition and GeolocationAccessStatus.
template <class Result>
struct AsyncOperation;
template <class Result>
struct CompletedHandler;

template <class Result>
struct CompletedHandlerVtbl {
  UnknownSlots<CompletedHandler<Result>> unknown;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (CompletedHandler<Result>*, AsyncOperation<Result>*, AsyncState);
};
template <class Result>
struct CompletedHandler : Object<CompletedHandlerVtbl<Result>> {};

template <class Result>
struct AsyncOperationVtbl {
  InspectableSlots<AsyncOperation<Result>> inspectable;
  HRESULT(STDMETHODCALLTYPE* put_Completed)(AsyncOperation<Result>*, CompletedHandler<Result>*);
  Unused get_Completed;
  HRESULT(STDMETHODCALLTYPE* GetResults)(AsyncOperation<Result>*, Result*);
};
template <class Result>
struct AsyncOperation : Object<AsyncOperationVtbl<Result>> {};

using PositionOperation = AsyncOperation<Geoposition*>;
using PositionHandler = CompletedHandler<Geoposition*>;
using AccessOperation = AsyncOperation<AccessStatus>;
using AccessHandler = CompletedHandler<AccessStatus>;

inline constexpr GUID IID_POSITION_OPERATION = {
    0xEE73ECF0, 0x099D, 0x57E5, {0x84, 0x07, 0x5B, 0x32, 0xE5, 0xAF, 0x1C, 0xC4}};
inline constexpr GUID IID_POSITION_HANDLER = {
    0x7668A704, 0x244E, 0x5E12, {0x8D, 0xCB, 0x92, 0xA3, 0x29, 0x9E, 0xBA, 0x26}};
inline constexpr GUID IID_ACCESS_OPERATION = {
    0xDE2B24D0, 0xB726, 0x57B1, {0xA7, 0xC5, 0xE5, 0xA1, 0x39, 0x32, 0xB7, 0xDE}};
inline constexpr GUID IID_ACCESS_HANDLER = {
    0xF3524C93, 0xE5C7, 0x5B88, {0xBE, 0xDB, 0xD3, 0xE6, 0x37, 0xCF, 0xF2, 0x71}};

static_assert(offsetof(CompletedHandlerVtbl<Geoposition*>, Invoke) == 3 * sizeof(void*));
static_assert(offsetof(AsyncOperationVtbl<Geoposition*>, put_Completed) == 6 * sizeof(void*));
static_assert(offsetof(AsyncOperationVtbl<Geoposition*>, GetResults) == 8 * sizeof(void*));
static_assert(offsetof(CompletedHandlerVtbl<AccessStatus>, Invoke) == 3 * sizeof(void*));
static_assert(offsetof(AsyncOperationVtbl<AccessStatus>, put_Completed) == 6 * sizeof(void*));
static_assert(offsetof(AsyncOperationVtbl<AccessStatus>, GetResults) == 8 * sizeof(void*));

// IGeolocator, A9C3BF62-4524-4989-8AA9-DE019D2E551F.
struct Geolocator;
struct GeolocatorVtbl {
  InspectableSlots<Geolocator> inspectable;
  Unused get_DesiredAccuracy;
  Unused put_DesiredAccuracy;
  Unused get_MovementThreshold;
  Unused put_MovementThreshold;
  Unused get_ReportInterval;
  Unused put_ReportInterval;
  Unused get_LocationStatus;
  Unused GetGeopositionAsync;
  HRESULT(STDMETHODCALLTYPE* GetGeopositionAsyncWithAgeAndTimeout)
  (Geolocator*, TimeSpan maximumAge, TimeSpan timeout, PositionOperation**);
};
struct Geolocator : Object<GeolocatorVtbl> {};
inline constexpr GUID IID_GEOLOCATOR = {
    0xA9C3BF62, 0x4524, 0x4989, {0x8A, 0xA9, 0xDE, 0x01, 0x9D, 0x2E, 0x55, 0x1F}};
static_assert(offsetof(GeolocatorVtbl, get_LocationStatus) == 12 * sizeof(void*));
static_assert(offsetof(GeolocatorVtbl, GetGeopositionAsyncWithAgeAndTimeout) == 14 * sizeof(void*));

// IGeolocatorStatics, 9A8E7571-2DF5-4591-9F87-EB5FD894E9B7.
struct GeolocatorStatics;
struct GeolocatorStaticsVtbl {
  InspectableSlots<GeolocatorStatics> inspectable;
  HRESULT(STDMETHODCALLTYPE* RequestAccessAsync)(GeolocatorStatics*, AccessOperation**);
};
struct GeolocatorStatics : Object<GeolocatorStaticsVtbl> {};
inline constexpr GUID IID_GEOLOCATOR_STATICS = {
    0x9A8E7571, 0x2DF5, 0x4591, {0x9F, 0x87, 0xEB, 0x5F, 0xD8, 0x94, 0xE9, 0xB7}};
static_assert(offsetof(GeolocatorStaticsVtbl, RequestAccessAsync) == 6 * sizeof(void*));

// IAgileObject, 94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90: our handlers may be called on any thread.
inline constexpr GUID IID_AGILE_OBJECT = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

inline constexpr const wchar_t* GEOLOCATOR_CLASS = L"Windows.Devices.Geolocation.Geolocator";

// Calls Release on any of the objects above.
template <class T>
void release(T* object) {
  if (object != nullptr) object->vtbl->inspectable.unknown.Release(object);
}

}  // namespace orvalia::host::winrt
