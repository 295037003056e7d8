// A journal taken apart and put together again the way its writer lays it out, so a
// test can change one thing in an editor's own journal and seal it as an editor seals
// it: the point is that a valid checksum proves nothing about who made a journal.
#ifndef KX_TESTS_MEDIA_JOURNAL_BYTES_H
#define KX_TESTS_MEDIA_JOURNAL_BYTES_H

#include <array>
#include <cstdint>
#include <vector>

namespace kx::test {

struct JournalParts {
  uint64_t length = 0, volume = 0, id = 0;
  std::vector<std::array<uint64_t, 2>> ranges;   // offset, length
  std::vector<std::array<uint64_t, 3>> samples;  // offset, length, hash
  std::vector<uint8_t> images;
};

inline constexpr size_t kJournalHeaderSize = 56;

inline uint64_t JournalGet64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

inline void JournalPut64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline JournalParts ParseJournal(const std::vector<uint8_t>& j) {
  JournalParts p;
  const uint64_t ranges = JournalGet64(j, 8), samples = JournalGet64(j, 16);
  p.length = JournalGet64(j, 24);
  p.volume = JournalGet64(j, 32);
  p.id = JournalGet64(j, 40);
  size_t at = kJournalHeaderSize;
  for (uint64_t i = 0; i < ranges; ++i, at += 16) p.ranges.push_back({JournalGet64(j, at), JournalGet64(j, at + 8)});
  for (uint64_t i = 0; i < samples; ++i, at += 24)
    p.samples.push_back({JournalGet64(j, at), JournalGet64(j, at + 8), JournalGet64(j, at + 16)});
  p.images.assign(j.begin() + long(at), j.end());
  return p;
}

// FNV-1a 64 of the header before the checksum and of everything after the header.
inline std::vector<uint8_t> SealJournal(const JournalParts& p) {
  std::vector<uint8_t> j = {'K', 'X', 'J', 'R', 'N', 'L', '2', '\n'};
  JournalPut64(j, p.ranges.size());
  JournalPut64(j, p.samples.size());
  JournalPut64(j, p.length);
  JournalPut64(j, p.volume);
  JournalPut64(j, p.id);
  JournalPut64(j, 0);
  for (const auto& r : p.ranges) JournalPut64(j, r[0]), JournalPut64(j, r[1]);
  for (const auto& s : p.samples) JournalPut64(j, s[0]), JournalPut64(j, s[1]), JournalPut64(j, s[2]);
  j.insert(j.end(), p.images.begin(), p.images.end());
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < j.size(); ++i)
    if (i < 48 || i >= kJournalHeaderSize) hash = (hash ^ j[i]) * 0x100000001b3ull;
  for (int i = 0; i < 8; ++i) j[48 + size_t(i)] = uint8_t(hash >> (8 * i));
  return j;
}

}  // namespace kx::test

#endif
