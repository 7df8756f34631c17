// The receive text: device text held in arrival order until somebody takes it.
#include <algorithm>
#include <cstring>

#include "link/hid_link.h"

namespace tarvex::link {

void HidLink::AppendRxText(const uint8_t* bytes, int32_t count) {
  // What does not fit is lost.
  const int32_t n = std::min(count, kRxCapacity - RxCount);
  if (n <= 0) return;
  std::memcpy(RxText + RxCount, bytes, static_cast<size_t>(n));
  RxCount += n;
  RxText[RxCount] = '\0';
}

void HidLink::ResetRxText() {
  RxCount = 0;
  RxText[0] = '\0';
}

}  // namespace tarvex::link
