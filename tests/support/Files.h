// Whole files read and written by the tests (logs, configurations, call records).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mxtest {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace mxtest
