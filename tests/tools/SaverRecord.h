#pragma once

#include <string>

#include "core/platform/Settings.h"

namespace orvalia::test {

// Record n of the kill-during-save test: a few kilobytes, so that a write is not one page.
inline Settings saverRecord(long long n) {
  Settings s;
  s.shortcut = "Control+Alt+P";
  std::string name = "Registro " + std::to_string(n) + " ";
  while (name.size() < 6000) name += std::to_string(n % 10);
  s.nombre = name;
  s.lastPanicoId = n;
  return s;
}

}  // namespace orvalia::test
