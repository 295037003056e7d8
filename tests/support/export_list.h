// The export list as the tests see it: read from resources/exports.txt, with the
// ordinals worked out here independently of the build (the first 13 names as listed,
// the others in ascending byte order).
#ifndef KX_TESTS_EXPORT_LIST_H
#define KX_TESTS_EXPORT_LIST_H

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kx::test {

constexpr int kFixedOrdinals = 13;
constexpr int kExportCount = 80;

inline std::vector<std::string> ReadNames(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    names.push_back(line);
  }
  return names;
}

// Name to ordinal for all 80 names; empty when the file cannot be read.
inline std::map<std::string, int> OrdinalsFromList(const std::string& path) {
  std::vector<std::string> names = ReadNames(path);
  std::map<std::string, int> ordinals;
  if (names.size() < kFixedOrdinals) return ordinals;
  std::sort(names.begin() + kFixedOrdinals, names.end());  // std::string compares bytes
  for (size_t i = 0; i < names.size(); ++i) ordinals[names[i]] = int(i) + 1;
  return ordinals;
}

inline std::string ExportsFile(const std::string& source_dir) {
  return source_dir + "/resources/exports.txt";
}

}  // namespace kx::test

#endif
