#include "core/location/LocationProbe.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

namespace orvalia {

namespace {

ProbeResult failure(std::string reason) {
  ProbeResult result;
  result.reason = std::move(reason);
  return result;
}

std::string reasonForCode(std::optional<int> code) {
  if (code == 1) return "denied";
  if (code == 3) return "timeout";
  return "unavailable";
}

// One probe's settlement, shared with the guard timer and the service's handlers. The handlers
// may run long after the probe settled (the request cannot be withdrawn), so they hold this
// rather than anything of the probe's frame.
class Settlement {
 public:
  Settlement(EventLoop& loop, std::int64_t startMs, Resolver<ProbeResult> resolver)
      : loop_(loop), startMs_(startMs), resolver_(std::move(resolver)) {}

  void armGuard(std::int64_t ms, std::shared_ptr<Settlement> self) {
    guard_ = loop_.after(ms, [self = std::move(self)] { self->settle(failure("timeout")); });
  }

  // The first report wins; later ones are dropped without touching the loop.
  void settle(ProbeResult result) {
    if (settled_) return;
    settled_ = true;
    if (guard_) loop_.cancel(*guard_);
    result.elapsedMs = loop_.nowMs() - startMs_;
    resolver_.resolve(std::move(result));
  }

 private:
  EventLoop& loop_;
  std::int64_t startMs_;
  Resolver<ProbeResult> resolver_;
  std::optional<TimerId> guard_;
  bool settled_ = false;
};

// The digits of a non-negative value's shortest round-trip decimal form, split at the point.
struct Decimal {
  std::string integer;
  std::string fraction;
};

Decimal shortestDecimal(double value) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return {"0", ""};
  // "d.ddde±x": the significant digits, and the power of ten of the first one.
  const std::string text(buffer, end);
  const auto e = text.find('e');
  std::string digits = text.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  const int exponent = std::stoi(text.substr(e + 1));
  if (exponent < 0)
    return {"0", std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits};
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integerDigits)
    return {digits + std::string(integerDigits - digits.size(), '0'), ""};
  return {digits.substr(0, integerDigits), digits.substr(integerDigits)};
}

// Adds one to a string of decimal digits.
std::string incremented(std::string digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return digits;
    }
    *it = '0';
  }
  return "1" + digits;
}

// A non-negative value divided by 10^place and rounded half up, as decimal digits. Decided on the
// value as written in decimal, so 1050 m counts as exactly halfway between 1.0 and 1.1 km even
// though 1.05 has no exact binary form.
std::string roundHalfUp(double value, std::size_t place) {
  Decimal d = shortestDecimal(value);
  if (d.integer.size() <= place) d.integer.insert(0, place + 1 - d.integer.size(), '0');
  const std::size_t keep = d.integer.size() - place;
  const char next = place > 0 ? d.integer[keep] : (d.fraction.empty() ? '0' : d.fraction[0]);
  std::string kept = d.integer.substr(0, keep);
  if (next >= '5') kept = incremented(std::move(kept));
  const auto firstDigit = kept.find_first_not_of('0');
  return firstDigit == std::string::npos ? "0" : kept.substr(firstDigit);
}

}  // namespace

Task<ProbeResult> LocationProbe::probe(std::int64_t budgetMs) {
  const std::int64_t startMs = loop_.nowMs();
  if (service_ == nullptr) co_return failure("unsupported");

  auto promise = makePromise<ProbeResult>();
  Task<ProbeResult> settled = std::move(promise.first);
  auto settlement = std::make_shared<Settlement>(loop_, startMs, std::move(promise.second));
  settlement->armGuard(budgetMs + PROBE_GUARD_MARGIN_MS, settlement);

  PositionOptions options;
  options.enableHighAccuracy = false;
  options.timeoutMs = budgetMs;
  options.maximumAgeMs = LOCATION_MAXIMUM_AGE_MS;
  try {
    service_->getCurrentPosition(
        options,
        [settlement](Position position) {
          ProbeResult result;
          result.ok = true;
          result.coords = Coordinates{position.lat, position.lng};
          if (position.accuracyM && std::isfinite(*position.accuracyM)) {
            result.accuracyM = position.accuracyM;
          }
          settlement->settle(std::move(result));
        },
        [settlement](PositionError error) {
          settlement->settle(failure(reasonForCode(error.code)));
        });
  } catch (...) {
    settlement->settle(failure("unavailable"));
  }
  settlement.reset();
  co_return co_await std::move(settled);
}

Task<std::optional<Coordinates>> LocationProbe::locate(std::int64_t budgetMs) {
  const ProbeResult result = co_await probe(budgetMs);
  if (!result.ok) co_return std::nullopt;
  co_return result.coords;
}

bool isGoodAccuracy(std::optional<double> accuracyM) {
  return !accuracyM || *accuracyM <= GOOD_ACCURACY_M;
}

std::string accuracyText(std::optional<double> accuracyM) {
  // Not a radius that can be shown: nothing rather than a made-up value.
  if (!accuracyM || !std::isfinite(*accuracyM) || *accuracyM < 0) return "";
  const double metres = std::fabs(*accuracyM);  // -0 as 0
  if (metres < GOOD_ACCURACY_M) return ", precisión ±" + roundHalfUp(metres, 0) + " m";
  const std::string hundreds = roundHalfUp(metres, 2);  // at least "10"
  return ", precisión ±" + hundreds.substr(0, hundreds.size() - 1) + "." + hundreds.back() + " km";
}

std::string locationReasonText(const std::string& reason, const PlatformLabels& labels) {
  if (reason == "denied") {
    return "El sistema o la aplicación niegan el permiso. " + labels.locationHelp +
           " El pánico se enviará igual, sin ubicación.";
  }
  if (reason == "timeout") {
    return "El sistema tardó demasiado en responder. Prueba a verificar de nuevo; si se repite, el "
           "pánico saldrá sin ubicación. El pánico se enviará igual.";
  }
  if (reason == "unsupported") {
    return "Esta aplicación no puede acceder a la ubicación en este equipo. El pánico se enviará "
           "igual, sin ubicación.";
  }
  return "El equipo no pudo calcular su posición (sin GPS ni Wi-Fi que lo permitan, o el servicio "
         "de ubicación no responde). El pánico se enviará igual, sin ubicación.";
}

}  // namespace orvalia
