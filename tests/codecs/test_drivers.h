// Test compressors and audio drivers written as plain driver functions, installed with
// ICInstall and acmDriverAdd on both builds, each counting how often it is opened and
// closed. Plus the host memory callbacks and profile files the codec tests share.
#ifndef KX_TESTS_CODECS_TEST_DRIVERS_H
#define KX_TESTS_CODECS_TEST_DRIVERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "kestrix.h"
#include "platform/acm.h"
#include "platform/heap.h"
#include "platform/vfw.h"

namespace kx::test {

// ---- Compressors ----------------------------------------------------------------
struct TestCompressor {
  uint32_t fcc = 0;
  std::u16string description = u"Test compressor";
  DWORD vidcf = 0;
  bool fails_to_open = false;
  uint16_t accepts = 0x0F;           // depth bits (8, 16, 24, 32) the query accepts
  uint32_t out_compression = 0;      // 0: the compressor's own FOURCC
  WORD out_bits = 0;                 // 0: the input's bit count
  LRESULT format_size = 40;          // the answer to the size query
  bool format_fails = false;         // the second format query fails
  bool format_left_unfilled = false; // it succeeds without writing a format
  bool configures = false;
  long key_frame_rate = -1;          // -1: the default queries are not answered
  long quality = -1;

  int opens = 0;
  int closes = 0;
  int probe_messages = 0;  // compress queries and format queries
};

// Installs each compressor for the life of the object.
class InstalledCompressors {
 public:
  explicit InstalledCompressors(std::vector<TestCompressor*> compressors);
  ~InstalledCompressors();
  InstalledCompressors(const InstalledCompressors&) = delete;
  InstalledCompressors& operator=(const InstalledCompressors&) = delete;
  bool ok() const { return ok_; }

 private:
  std::vector<TestCompressor*> compressors_;
  bool ok_ = true;
};

// ---- Audio drivers ------------------------------------------------------------------
struct TestFormat {
  WORD tag;
  WORD channels;
  DWORD rate;
};

struct TestFormatTag {
  WORD tag;
  std::u16string name;
  std::vector<TestFormat> formats;
};

struct TestAudioDriver {
  WORD manufacturer = 1;
  std::vector<TestFormatTag> tags;
  int opens = 0;
  int closes = 0;
  HACMDRIVERID id = nullptr;
};

// A PCM tag at index 0 with these formats, as real codecs have.
TestFormatTag PcmTag(std::vector<TestFormat> formats);
TestFormatTag CodecTag(WORD tag, std::u16string name, std::vector<TestFormat> formats = {});

class InstalledAudioDrivers {
 public:
  explicit InstalledAudioDrivers(std::vector<TestAudioDriver*> drivers);
  ~InstalledAudioDrivers();
  InstalledAudioDrivers(const InstalledAudioDrivers&) = delete;
  InstalledAudioDrivers& operator=(const InstalledAudioDrivers&) = delete;
  bool ok() const { return ok_; }

 private:
  std::vector<int> slots_;
  bool ok_ = true;
};

// ---- Host memory callbacks over Stovan handles, counting and able to fail --------
struct TestMemory {
  HostMemoryCallbacks callbacks;
  TestMemory();
  ~TestMemory();
  int live() const;      // handles made and not yet released
  void FailCreateAfter(int successes);  // createHandle gives null after that many
  void FailZeroed(bool fail);
};

// ---- Working buffers that run out -------------------------------------------------
// For its life, the heap table's GlobalAlloc succeeds that many more times, then fails.
class ScopedHeapFailure {
 public:
  explicit ScopedHeapFailure(int successes);

 private:
  platform::ScopedOverride<decltype(platform::HeapCalls::GlobalAlloc)> override_;
};

// ---- Profile files and the environment variable that names one ------------------
class ProfileFile {
 public:
  explicit ProfileFile(const std::string& text);
  ~ProfileFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Names the profile for the codec calls for the life of the object.
class ScopedProfileVariable {
 public:
  explicit ScopedProfileVariable(const std::string& path);
  ~ScopedProfileVariable();
};

// UTF-16 text as ASCII ("?" for the rest), read unit by unit: the records are
// packed, so their text has no alignment.
std::string Narrow(const void* text);

// A field of a packed record as a value: the test macros take their arguments by
// reference, which a field without alignment cannot give.
template <class T>
T Copy(T value) {
  return value;
}

}  // namespace kx::test

#endif
