// Reads a known-answer file: records of "name = value" lines separated by blank lines, '#'
// starting a comment line. Hex values are turned into bytes by Hex().
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tarvex::secure::testing {

using VectorRecord = std::map<std::string, std::string>;

inline std::vector<VectorRecord> ReadVectorFile(const std::string& path) {
  std::vector<VectorRecord> records;
  std::ifstream file(path);
  VectorRecord current;
  std::string line;
  auto trim = [](std::string s) {
    const auto first = s.find_first_not_of(" \t\r");
    const auto last = s.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  };
  while (std::getline(file, line)) {
    line = trim(line);
    if (!line.empty() && line[0] == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      if (!current.empty()) records.push_back(current);
      current.clear();
      continue;
    }
    current[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
  }
  if (!current.empty()) records.push_back(current);
  return records;
}

inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace tarvex::secure::testing
