#include "core/errors/Errors.h"

namespace orvalia {

std::string describeFailure(const std::exception_ptr& e) {
  if (!e) return "(sin error)";
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    return err.name() + ": " + err.message();
  } catch (const std::exception& err) {
    return err.what();
  } catch (...) {
    return "(error desconocido)";
  }
}

}  // namespace orvalia
