// A small uncompressed AVI of its own for the demo: one video stream of 24-bit frames.
#ifndef KESTRIX_CLI_AVI_MAKER_H
#define KESTRIX_CLI_AVI_MAKER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxcli {

// frames: BGRA, top row first. Written whole or not at all.
void WriteUncompressedAvi(const std::string& path, int width, int height, int fps,
                          const std::vector<std::vector<uint8_t>>& frames);

}  // namespace kxcli

#endif
