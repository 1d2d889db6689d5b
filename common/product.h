// The product's name, as both programs show and log it: the title of every
// box and the start of the log's first line. (The version resource,
// platform/win32_version.rc.in, carries the same name for Windows.)
#ifndef SV_COMMON_PRODUCT_H_
#define SV_COMMON_PRODUCT_H_

namespace sv {

inline constexpr char kProductName[] = "SV 3.00 R";

}  // namespace sv

#endif  // SV_COMMON_PRODUCT_H_
