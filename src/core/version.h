// The version every output names.
#pragma once

#ifndef TARNEL_VERSION
#define TARNEL_VERSION "unknown"
#endif

namespace tarnel {

inline constexpr const char* kVersion = TARNEL_VERSION;

}  // namespace tarnel
