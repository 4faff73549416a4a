#include "host/windows/PageLifetime.h"

#include <utility>

namespace orvalia::host {

PageLifetime::PageLifetime(WindowControl& window, EventLoop& loop, Page page)
    : WindowLifetime(loop), window_(window), page_(std::move(page)) {}

void PageLifetime::failed(HRESULT error) {
  if (hasFailed()) return;
  page_.showFallback(error);
  pageFailed();
}

}  // namespace orvalia::host
