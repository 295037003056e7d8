// The codec profile: four lists of an initialisation-format file that refine the codec
// rules, and the syntax those lists share.
#ifndef KX_CODECS_CODEC_PROFILE_H
#define KX_CODECS_CODEC_PROFILE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::codecs {

// One reading of the profile, named once for a whole enumeration so that every rule
// of one call sees the same file.
class CodecProfile {
 public:
  // The file named by KESTRIX_CODEC_PROFILE; none when the variable is unset or empty.
  static CodecProfile FromEnvironment();
  explicit CodecProfile(std::string file_name) : file_name_(std::move(file_name)) {}

  static constexpr uint32_t kValueBuffer = 100;

  // A value read from the profile: at most kValueBuffer - 1 characters, kept in place.
  class Value {
   public:
    std::string_view text() const { return std::string_view(buffer_); }
    char* buffer() { return buffer_; }

   private:
    char buffer_[kValueBuffer] = {};
  };

  // The value of key in section; "" when the file, section or key is missing. The
  // empty name is passed on as it is: the reader then finds no file.
  Value Read(const char* section, const char* key) const;

 private:
  std::string file_name_;
};

// Calls visit(token_start) for each token of a profile list, in order, until visit
// returns true; returns whether it did. Tokens end at a run of commas and the blanks
// right after it; the first token starts at the first character whatever it is.
template <class Visit>
bool ForEachToken(std::string_view value, Visit visit) {
  std::size_t at = 0;
  while (at < value.size()) {
    if (visit(at)) return true;
    while (at < value.size() && value[at] != ',') ++at;
    while (at < value.size() && value[at] == ',') ++at;
    while (at < value.size() && value[at] == ' ') ++at;
  }
  return false;
}

// The four bytes that start at the token, in memory order; bytes past the value are 0.
uint32_t TokenFourCC(std::string_view value, std::size_t start);

// The token read as a decimal number the way atoi reads one (blanks, a sign, digits up
// to the first non-digit), kept modulo 2^32: only its low bits are ever used.
uint32_t TokenNumber(std::string_view value, std::size_t start);

}  // namespace kx::codecs

#endif
