// The registration token as the validity check reads it: any text, any instant.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/validity/RegistrationValidity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const double nowMs = in.ConsumeFloatingPoint<double>();
  const std::string token = in.ConsumeRemainingBytesAsString();
  const auto expiry = orvalia::tokenExpiry(token);
  if (expiry && std::isnan(*expiry)) std::abort();  // an expiry is a number of ms or nothing
  orvalia::registrationValidity(expiry, nowMs);
  orvalia::formatDate(expiry.value_or(nowMs));
  return 0;
}
