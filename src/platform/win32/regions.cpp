/*
 * Binds the region table to GDI's own functions on first use.
 */
#include "platform/regions.h"

namespace kx::platform {

RegionCalls& Regions() {
  static RegionCalls calls = {::CreateRectRgn, ::CombineRgn, ::DeleteObject};
  return calls;
}

}  // namespace kx::platform
