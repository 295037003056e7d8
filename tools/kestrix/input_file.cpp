#include "input_file.h"

#include <cerrno>
#include <cstring>

#include "command_error.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace kxcli {

InputFile::InputFile(const std::string& path)
    : stream_(stdin), owned_(path != "-"), name_(owned_ ? path : "standard input") {
  if (!owned_) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);  // frames and chunk data are bytes, not text
#endif
    return;
  }
  stream_ = std::fopen(path.c_str(), "rb");
  if (!stream_) throw WorkError(path + ": cannot open: " + std::strerror(errno));
}

InputFile::~InputFile() {
  if (owned_) std::fclose(stream_);
}

}  // namespace kxcli
