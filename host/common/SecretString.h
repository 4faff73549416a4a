#pragma once

#include <string>

namespace orvalia::host {

// Overwrites the whole buffer of the string (its spare capacity too) with zeros, then empties it.
void wipe(std::string& text);

// A token held by the vault: its buffer is zeroed when it is released or moved from.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : text_(std::move(text)) {}
  SecretString(const char* data, std::size_t size) : text_(data, size) {}
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { wipe(text_); }

  // The text; copies made from it are the caller's to wipe.
  const std::string& view() const { return text_; }

 private:
  std::string text_;
};

}  // namespace orvalia::host
