#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace selvane::testing {

// Whether process `pid` has ended: gone, or a zombie nobody has reaped yet.
inline bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace selvane::testing
