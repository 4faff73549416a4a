/*
 * Maps a check status to its word; Fail and values outside the enumeration give "fail".
 */
#include "core/validity/CheckVerdict.h"

namespace orvalia {

const char* statusText(CheckStatus status) {
  switch (status) {
    case CheckStatus::Ok:
      return "ok";
    case CheckStatus::Warn:
      return "warn";
    case CheckStatus::Fail:
      break;
  }
  return "fail";
}

}  // namespace orvalia
