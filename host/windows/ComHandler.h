#pragma once

#include <unknwn.h>
#include <windows.h>
// IUnknown's identifier, which the lean Windows headers leave out.
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace orvalia::host {

// A COM event or completion handler of the web-view runtime (one Invoke(sender, args)) calling a
// function. make() hands out the only reference; whoever it is given to keeps it alive.
template <class Interface, class Sender, class Args>
class ComHandler final : public Interface {
 public:
  using Function = std::function<HRESULT(Sender, Args)>;

  static Interface* make(Function fn) { return new ComHandler(std::move(fn)); }

  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::INTERFACE_ID)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return ++references_; }
  ULONG __stdcall Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT __stdcall Invoke(Sender sender, Args args) override { return fn_(sender, args); }

 private:
  explicit ComHandler(Function fn) : fn_(std::move(fn)) {}
  ~ComHandler() = default;

  std::atomic<ULONG> references_{1};
  Function fn_;
};

}  // namespace orvalia::host
