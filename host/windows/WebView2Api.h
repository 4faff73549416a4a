#pragma once

// The few web-view runtime COM interfaces the host uses, declared here because no SDK is at hand.
// Every interface lists all members up to the last one used, in the published order; members the
// host never calls keep their place with an empty parameter list. Each member names its absolute
// vtable slot (IUnknown takes 0-2), and a static_assert checks it against its position, so a
// member left out or moved fails the build instead of calling the wrong function.

#include <windows.h>

#include <objidl.h>

#include <cstdint>

namespace orvalia::host::webview2 {

// Starts the slot count of one interface; must come first in its body.
#define ORVALIA_WV2_INTERFACE(d1, d2, d3, ...)                      \
 public:                                                            \
  static constexpr GUID INTERFACE_ID = {d1, d2, d3, {__VA_ARGS__}}; \
                                                                    \
 private:                                                           \
  static constexpr int SLOT_BASE_ = __COUNTER__;                    \
                                                                    \
 public:

// One member at its documented absolute slot.
#define ORVALIA_WV2_METHOD(slot, name, ...)                                              \
  static_assert((slot) == __COUNTER__ - SLOT_BASE_ + 2, #name " is not at slot " #slot); \
  virtual HRESULT __stdcall name(__VA_ARGS__) = 0

using EventToken = std::int64_t;  // EventRegistrationToken: one 64-bit value

inline constexpr int PERMISSION_KIND_GEOLOCATION = 3;
inline constexpr int PERMISSION_STATE_DEFAULT = 0;
inline constexpr int PERMISSION_STATE_ALLOW = 1;
inline constexpr int PERMISSION_STATE_DENY = 2;
inline constexpr int WEB_RESOURCE_CONTEXT_ALL = 0;
inline constexpr int PROCESS_FAILED_BROWSER_PROCESS_EXITED = 0;
inline constexpr int PROCESS_FAILED_RENDER_PROCESS_EXITED = 1;
inline constexpr int PROCESS_FAILED_RENDER_PROCESS_UNRESPONSIVE = 2;

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

struct ICoreWebView2Deferral : IUnknown {
  ORVALIA_WV2_INTERFACE(0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0)
  ORVALIA_WV2_METHOD(3, Complete);
};

struct ICoreWebView2Settings : IUnknown {
  ORVALIA_WV2_INTERFACE(0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00)
  ORVALIA_WV2_METHOD(3, get_IsScriptEnabled);
  ORVALIA_WV2_METHOD(4, put_IsScriptEnabled);
  ORVALIA_WV2_METHOD(5, get_IsWebMessageEnabled);
  ORVALIA_WV2_METHOD(6, put_IsWebMessageEnabled);
  ORVALIA_WV2_METHOD(7, get_AreDefaultScriptDialogsEnabled);
  ORVALIA_WV2_METHOD(8, put_AreDefaultScriptDialogsEnabled);
  ORVALIA_WV2_METHOD(9, get_IsStatusBarEnabled);
  ORVALIA_WV2_METHOD(10, put_IsStatusBarEnabled, BOOL enabled);
  ORVALIA_WV2_METHOD(11, get_AreDevToolsEnabled);
  ORVALIA_WV2_METHOD(12, put_AreDevToolsEnabled, BOOL enabled);
  ORVALIA_WV2_METHOD(13, get_AreDefaultContextMenusEnabled);
  ORVALIA_WV2_METHOD(14, put_AreDefaultContextMenusEnabled, BOOL enabled);
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  ORVALIA_WV2_INTERFACE(0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5)
  ORVALIA_WV2_METHOD(3, get_Uri, LPWSTR* uri);
};

struct ICoreWebView2WebResourceResponse : IUnknown {
  ORVALIA_WV2_INTERFACE(0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9)
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  ORVALIA_WV2_INTERFACE(0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a)
  ORVALIA_WV2_METHOD(3, get_Request, ICoreWebView2WebResourceRequest** request);
  ORVALIA_WV2_METHOD(4, get_Response);
  ORVALIA_WV2_METHOD(5, put_Response, ICoreWebView2WebResourceResponse* response);
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  ORVALIA_WV2_INTERFACE(0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49)
  ORVALIA_WV2_METHOD(3, get_Source, LPWSTR* source);
  ORVALIA_WV2_METHOD(4, get_WebMessageAsJson);
  ORVALIA_WV2_METHOD(5, TryGetWebMessageAsString, LPWSTR* message);
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  ORVALIA_WV2_INTERFACE(0x973ae2ef, 0xff18, 0x4894, 0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10)
  ORVALIA_WV2_METHOD(3, get_Uri, LPWSTR* uri);
  ORVALIA_WV2_METHOD(4, get_PermissionKind, int* kind);
  ORVALIA_WV2_METHOD(5, get_IsUserInitiated);
  ORVALIA_WV2_METHOD(6, get_State);
  ORVALIA_WV2_METHOD(7, put_State, int state);
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  ORVALIA_WV2_INTERFACE(0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49)
  ORVALIA_WV2_METHOD(3, get_Uri, LPWSTR* uri);
  ORVALIA_WV2_METHOD(4, get_IsUserInitiated);
  ORVALIA_WV2_METHOD(5, get_IsRedirected);
  ORVALIA_WV2_METHOD(6, get_RequestHeaders);
  ORVALIA_WV2_METHOD(7, get_Cancel);
  ORVALIA_WV2_METHOD(8, put_Cancel, BOOL cancel);
};

struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
  ORVALIA_WV2_INTERFACE(0x0c8a1275, 0x9b6b, 0x4901, 0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e)
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  ORVALIA_WV2_INTERFACE(0x30d68b7d, 0x20d9, 0x4752, 0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1)
  ORVALIA_WV2_METHOD(3, get_IsSuccess, BOOL* success);
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  ORVALIA_WV2_INTERFACE(0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9)
  ORVALIA_WV2_METHOD(3, get_Uri, LPWSTR* uri);
  ORVALIA_WV2_METHOD(4, put_NewWindow);
  ORVALIA_WV2_METHOD(5, get_NewWindow);
  ORVALIA_WV2_METHOD(6, put_Handled, BOOL handled);
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  ORVALIA_WV2_INTERFACE(0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca)
  ORVALIA_WV2_METHOD(3, get_ProcessFailedKind, int* kind);
};

// The event handlers the host implements: one Invoke(sender, args) at slot 3.
#define ORVALIA_WV2_HANDLER(Name, Sender, Args, d1, d2, d3, ...) \
  struct Name : IUnknown {                                       \
    ORVALIA_WV2_INTERFACE(d1, d2, d3, __VA_ARGS__)               \
    ORVALIA_WV2_METHOD(3, Invoke, Sender sender, Args args);     \
  }

ORVALIA_WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                    ICoreWebView2Environment*, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f,
                    0xee, 0x6c, 0xc1, 0x4d);
ORVALIA_WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                    ICoreWebView2Controller*, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5,
                    0xbd, 0xe7, 0xf6, 0x8c);
ORVALIA_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*, 0x9adbe429, 0xf36d, 0x432b, 0x9d,
                    0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3);
ORVALIA_WV2_HANDLER(ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                    ICoreWebView2ContentLoadingEventArgs*, 0x364471e7, 0xf2be, 0x4910, 0xbd, 0xba,
                    0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b);
ORVALIA_WV2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationCompletedEventArgs*, 0xd33a35bf, 0x1c49, 0x4f98, 0x93,
                    0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c);
ORVALIA_WV2_HANDLER(ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2PermissionRequestedEventArgs*, 0x15e1c6a3, 0xc72a, 0x4df3, 0x91,
                    0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd);
ORVALIA_WV2_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                    ICoreWebView2ProcessFailedEventArgs*, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d,
                    0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1);
ORVALIA_WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*, 0x57213f19, 0x00e6, 0x49fa, 0x8e,
                    0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2);
ORVALIA_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*, 0xd4c185fe, 0xc81c, 0x4989, 0x97,
                    0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51);
ORVALIA_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*, 0xab00b74c, 0x15f1, 0x4646, 0x80,
                    0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71);
// Invoke(error, the script's result as JSON).
ORVALIA_WV2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR, 0x49511172,
                    0xcc67, 0x4bca, 0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc);

struct ICoreWebView2 : IUnknown {
  ORVALIA_WV2_INTERFACE(0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)
  ORVALIA_WV2_METHOD(3, get_Settings, ICoreWebView2Settings** settings);
  ORVALIA_WV2_METHOD(4, get_Source, LPWSTR* uri);
  ORVALIA_WV2_METHOD(5, Navigate, LPCWSTR uri);
  ORVALIA_WV2_METHOD(6, NavigateToString);
  ORVALIA_WV2_METHOD(7, add_NavigationStarting,
                     ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token);
  ORVALIA_WV2_METHOD(8, remove_NavigationStarting);
  ORVALIA_WV2_METHOD(9, add_ContentLoading, ICoreWebView2ContentLoadingEventHandler* handler,
                     EventToken* token);
  ORVALIA_WV2_METHOD(10, remove_ContentLoading);
  ORVALIA_WV2_METHOD(11, add_SourceChanged);
  ORVALIA_WV2_METHOD(12, remove_SourceChanged);
  ORVALIA_WV2_METHOD(13, add_HistoryChanged);
  ORVALIA_WV2_METHOD(14, remove_HistoryChanged);
  ORVALIA_WV2_METHOD(15, add_NavigationCompleted,
                     ICoreWebView2NavigationCompletedEventHandler* handler, EventToken* token);
  ORVALIA_WV2_METHOD(16, remove_NavigationCompleted);
  ORVALIA_WV2_METHOD(17, add_FrameNavigationStarting);
  ORVALIA_WV2_METHOD(18, remove_FrameNavigationStarting);
  ORVALIA_WV2_METHOD(19, add_FrameNavigationCompleted);
  ORVALIA_WV2_METHOD(20, remove_FrameNavigationCompleted);
  ORVALIA_WV2_METHOD(21, add_ScriptDialogOpening);
  ORVALIA_WV2_METHOD(22, remove_ScriptDialogOpening);
  ORVALIA_WV2_METHOD(23, add_PermissionRequested,
                     ICoreWebView2PermissionRequestedEventHandler* handler, EventToken* token);
  ORVALIA_WV2_METHOD(24, remove_PermissionRequested);
  ORVALIA_WV2_METHOD(25, add_ProcessFailed, ICoreWebView2ProcessFailedEventHandler* handler,
                     EventToken* token);
  ORVALIA_WV2_METHOD(26, remove_ProcessFailed);
  ORVALIA_WV2_METHOD(27, AddScriptToExecuteOnDocumentCreated);
  ORVALIA_WV2_METHOD(28, RemoveScriptToExecuteOnDocumentCreated);
  ORVALIA_WV2_METHOD(29, ExecuteScript, LPCWSTR javaScript,
                     ICoreWebView2ExecuteScriptCompletedHandler* handler);
  ORVALIA_WV2_METHOD(30, CapturePreview);
  ORVALIA_WV2_METHOD(31, Reload);
  ORVALIA_WV2_METHOD(32, PostWebMessageAsJson, LPCWSTR json);
  ORVALIA_WV2_METHOD(33, PostWebMessageAsString);
  ORVALIA_WV2_METHOD(34, add_WebMessageReceived,
                     ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token);
  ORVALIA_WV2_METHOD(35, remove_WebMessageReceived);
  ORVALIA_WV2_METHOD(36, CallDevToolsProtocolMethod);
  ORVALIA_WV2_METHOD(37, get_BrowserProcessId);
  ORVALIA_WV2_METHOD(38, get_CanGoBack);
  ORVALIA_WV2_METHOD(39, get_CanGoForward);
  ORVALIA_WV2_METHOD(40, GoBack);
  ORVALIA_WV2_METHOD(41, GoForward);
  ORVALIA_WV2_METHOD(42, GetDevToolsProtocolEventReceiver);
  ORVALIA_WV2_METHOD(43, Stop);
  ORVALIA_WV2_METHOD(44, add_NewWindowRequested,
                     ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token);
  ORVALIA_WV2_METHOD(45, remove_NewWindowRequested);
  ORVALIA_WV2_METHOD(46, add_DocumentTitleChanged);
  ORVALIA_WV2_METHOD(47, remove_DocumentTitleChanged);
  ORVALIA_WV2_METHOD(48, get_DocumentTitle);
  ORVALIA_WV2_METHOD(49, AddHostObjectToScript);
  ORVALIA_WV2_METHOD(50, RemoveHostObjectFromScript);
  ORVALIA_WV2_METHOD(51, OpenDevToolsWindow);
  ORVALIA_WV2_METHOD(52, add_ContainsFullScreenElementChanged);
  ORVALIA_WV2_METHOD(53, remove_ContainsFullScreenElementChanged);
  ORVALIA_WV2_METHOD(54, get_ContainsFullScreenElement);
  ORVALIA_WV2_METHOD(55, add_WebResourceRequested,
                     ICoreWebView2WebResourceRequestedEventHandler* handler, EventToken* token);
  ORVALIA_WV2_METHOD(56, remove_WebResourceRequested);
  ORVALIA_WV2_METHOD(57, AddWebResourceRequestedFilter, LPCWSTR uri, int resourceContext);
};

struct ICoreWebView2Controller : IUnknown {
  ORVALIA_WV2_INTERFACE(0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f)
  ORVALIA_WV2_METHOD(3, get_IsVisible, BOOL* visible);
  ORVALIA_WV2_METHOD(4, put_IsVisible, BOOL visible);
  ORVALIA_WV2_METHOD(5, get_Bounds, RECT* bounds);
  ORVALIA_WV2_METHOD(6, put_Bounds, RECT bounds);
  ORVALIA_WV2_METHOD(7, get_ZoomFactor);
  ORVALIA_WV2_METHOD(8, put_ZoomFactor);
  ORVALIA_WV2_METHOD(9, add_ZoomFactorChanged);
  ORVALIA_WV2_METHOD(10, remove_ZoomFactorChanged);
  ORVALIA_WV2_METHOD(11, SetBoundsAndZoomFactor);
  ORVALIA_WV2_METHOD(12, MoveFocus, int reason);
  ORVALIA_WV2_METHOD(13, add_MoveFocusRequested);
  ORVALIA_WV2_METHOD(14, remove_MoveFocusRequested);
  ORVALIA_WV2_METHOD(15, add_GotFocus);
  ORVALIA_WV2_METHOD(16, remove_GotFocus);
  ORVALIA_WV2_METHOD(17, add_LostFocus);
  ORVALIA_WV2_METHOD(18, remove_LostFocus);
  ORVALIA_WV2_METHOD(19, add_AcceleratorKeyPressed);
  ORVALIA_WV2_METHOD(20, remove_AcceleratorKeyPressed);
  ORVALIA_WV2_METHOD(21, get_ParentWindow);
  ORVALIA_WV2_METHOD(22, put_ParentWindow);
  ORVALIA_WV2_METHOD(23, NotifyParentWindowPositionChanged);
  ORVALIA_WV2_METHOD(24, Close);
  ORVALIA_WV2_METHOD(25, get_CoreWebView2, ICoreWebView2** webView);
};

inline constexpr int MOVE_FOCUS_REASON_PROGRAMMATIC = 0;

struct ICoreWebView2Environment : IUnknown {
  ORVALIA_WV2_INTERFACE(0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc)
  ORVALIA_WV2_METHOD(3, CreateCoreWebView2Controller, HWND parent,
                     ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  ORVALIA_WV2_METHOD(4, CreateWebResourceResponse, IStream* content, int statusCode,
                     LPCWSTR reasonPhrase, LPCWSTR headers,
                     ICoreWebView2WebResourceResponse** response);
  ORVALIA_WV2_METHOD(5, get_BrowserVersionString, LPWSTR* version);
};

// The runtime DLL's creation export; runtimeType 0 is the installed runtime, options may be null.
using CreateEnvironmentInternal = HRESULT(__stdcall*)(
    bool checkRuntimeType, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr const char* CREATE_ENVIRONMENT_EXPORT =
    "CreateWebViewEnvironmentWithOptionsInternal";

#undef ORVALIA_WV2_HANDLER

}  // namespace orvalia::host::webview2
