#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace orvalia {

// A failure meant for the user: message() is a Spanish text shown as it is.
class Error : public std::exception {
 public:
  Error(std::string name, std::string message)
      : name_(std::move(name)), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  // The Spanish text for the user.
  const std::string& message() const { return message_; }
  // The kind's name, e.g. "ApiError".
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string message_;
};

// The monitoring service answered with a failure status (or an unusable success answer: 502).
class ApiError : public Error {
 public:
  ApiError(int status, std::string message) : ApiError("ApiError", status, std::move(message)) {}
  int status() const { return status_; }

 protected:
  ApiError(std::string name, int status, std::string message)
      : Error(std::move(name), std::move(message)), status_(status) {}

 private:
  int status_;
};

// The service no longer accepts the device token (401), or there is no token.
class AuthError : public ApiError {
 public:
  static constexpr const char* DEFAULT_MESSAGE = "El registro de este equipo ya no es válido.";
  explicit AuthError(std::string message = DEFAULT_MESSAGE)
      : ApiError("AuthError", 401, std::move(message)) {}
};

// The subscriber's network service is not active (403 with code "RED_INACTIVA").
class RedInactivaError : public ApiError {
 public:
  static constexpr const char* CODE = "RED_INACTIVA";
  static constexpr const char* DEFAULT_MESSAGE =
      "El servicio de esta red no está activo. Contacte a su proveedor.";
  explicit RedInactivaError(std::string message = DEFAULT_MESSAGE)
      : ApiError("RedInactivaError", 403, std::move(message)) {}
};

// No answer was obtained from the service. Not an ApiError: it has no status.
class NetworkError : public Error {
 public:
  static constexpr const char* DEFAULT_MESSAGE = "No hay conexión con el servidor.";
  explicit NetworkError(std::string message = DEFAULT_MESSAGE)
      : Error("NetworkError", std::move(message)) {}
};

// The desktop gives this program no global shortcut at all (it has no service for them, or the user
// refused the shortcut in the desktop's own dialog); unlike a combination another program holds,
// choosing another one does not help.
class ShortcutUnavailableError : public Error {
 public:
  explicit ShortcutUnavailableError(std::string message)
      : Error("ShortcutUnavailableError", std::move(message)) {}
};

// A failure of a host service (credential store, window, events). English, never shown to the user;
// deliberately not an orvalia::Error, so the core shows it as an unknown failure.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of a failure for a diagnostics line.
std::string describeFailure(const std::exception_ptr& e);

}  // namespace orvalia
