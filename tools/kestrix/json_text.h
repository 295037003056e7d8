// JSON as the command prints it.
#ifndef KESTRIX_CLI_JSON_TEXT_H
#define KESTRIX_CLI_JSON_TEXT_H

#include <string>

namespace kxcli {

// Compact, or indented by indent; bytes that are not UTF-8 (a file's tags, a POSIX name)
// show as U+FFFD instead of failing the whole listing.
template <class Json>
std::string JsonText(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kxcli

#endif
