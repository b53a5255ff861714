#include "common/boundary.hpp"

namespace common {

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

void Boundary::failed(std::exception_ptr e) noexcept {
  // Nothing may leave the boundary itself: a line that cannot be made is skipped.
  try {
    std::string what = ExceptionText(e);
    if (last_ == what) return;
    log_.Print(loop_ + ": " + what);
    last_ = std::move(what);
  } catch (...) {
  }
}

}  // namespace common
