// Every export is a thin extern "C" function around C++ that may throw (std::bad_alloc,
// a host callback's exception): none may cross back into a C caller, so each body runs
// through Guarded, which gives the export's failure result instead.
#ifndef KX_FRAME_EXPORT_GUARD_H
#define KX_FRAME_EXPORT_GUARD_H

namespace kx::frame {

template <class Result, class Body>
Result Guarded(Result failed, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failed;
  }
}

// For an export with no result: a failure leaves what the body had not done yet undone.
template <class Body>
void Guarded(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace kx::frame

#endif
