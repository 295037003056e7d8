// Text for standard output, with every write checked: output that goes nowhere (a full
// disk, a closed descriptor) fails the command instead of passing for success.
#ifndef KESTRIX_CLI_STANDARD_OUTPUT_H
#define KESTRIX_CLI_STANDARD_OUTPUT_H

#include <string>

namespace kxcli {

// Throws WorkError naming standard output and the reason when the text cannot be written.
void Print(const std::string& text);

// Flushes what the C and C++ streams still hold and reports a write that failed at any
// time since the start (the stream's error state stays set).
void FinishStandardOutput();

}  // namespace kxcli

#endif
