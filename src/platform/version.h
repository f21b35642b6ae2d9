// The product line: shown in the banners and the totals, and written into
// the messages the gateway rewrites.
#ifndef DORVANE_PLATFORM_VERSION_H_
#define DORVANE_PLATFORM_VERSION_H_

namespace dorvane {

inline constexpr const char kProductLine[] = "Dorvane 2.60 Release";

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_VERSION_H_
