#include "host/common/SecretString.h"

namespace orvalia::host {

void wipe(std::string& text) {
  text.resize(text.capacity());
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

// A moved-from short string keeps its bytes in place; copy and wipe instead of trusting the move.
SecretString::SecretString(SecretString&& other) noexcept : text_(other.text_) {
  wipe(other.text_);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_ = other.text_;
    wipe(other.text_);
  }
  return *this;
}

}  // namespace orvalia::host
