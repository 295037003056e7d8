// Platform failures, short transfers and chosen answers, made through the file call
// table: every result follows the platform's answer, and a failed call never leaves a
// count claiming bytes that did not move.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "files/file_io.h"
#include "files/test_file.h"
#include "kestrix.h"
#include "platform/files.h"

namespace {

using kx::platform::Files;
using kx::platform::ScopedOverride;
using kx::test::CountingBytes;
using kx::test::FilePointer;
using kx::test::Pos64;
using kx::test::TestFile;

// Replaces entries in the file table with functions that fail, move half or answer all ones, then
// checks how the library turns those answers into results and counts. The replacements ignore the
// handle and leave the buffer alone, so no file byte moves through them. g_transfers counts
// attempted reads and writes and starts from zero in each test. g_last_error is what the replaced
// GetLastError returns, so a test sets it before the call that consults it.
DWORD g_last_error = NO_ERROR;
int g_transfers = 0;  // read and write calls that reached the table

DWORD WINAPI ChosenLastError() { return g_last_error; }

// Fails without moving a byte, yet scribbles on the count as a careless platform might.
BOOL WINAPI FailingRead(HANDLE, LPVOID, DWORD, LPDWORD read, LPOVERLAPPED) {
  ++g_transfers;
  *read = 3;
  return FALSE;
}
BOOL WINAPI FailingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  ++g_transfers;
  *written = 3;
  return FALSE;
}

// Moves half of what was asked.
BOOL WINAPI HalfRead(HANDLE, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED) {
  ++g_transfers;
  *read = count / 2;
  return TRUE;
}
BOOL WINAPI HalfWrite(HANDLE, LPCVOID, DWORD count, LPDWORD written, LPOVERLAPPED) {
  ++g_transfers;
  *written = count / 2;
  return TRUE;
}

// Answers 0xFFFFFFFF, which is failure or a real position by the last-error value.
DWORD WINAPI AllOnesPosition(HANDLE, LONG, PLONG high, DWORD) {
  // The high word is optional, as in Win32. With zero there, the full answer is
  // 0x00000000FFFFFFFF.
  if (high) *high = 0;
  return INVALID_SET_FILE_POINTER;
}
DWORD WINAPI AllOnesSize(HANDLE, LPDWORD high) {
  if (high) *high = 0;
  return INVALID_FILE_SIZE;
}
BOOL WINAPI FailingClose(HANDLE) { return FALSE; }

// The file has 64 bytes and the buffer 16, so a request for 16 bytes falls short only because of
// the replaced call.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { g_transfers = 0; }
  TestFile file_{CountingBytes(64)};
  uint8_t buffer_[16] = {};
};

// A failed transfer leaves the caller's count as it was; a short one reports what
// moved. Either way the whole-buffer calls fail.
TEST_F(FaultTest, FailedAndShortTransfers) {
  using ReadFn = decltype(Files().ReadFile);
  using WriteFn = decltype(Files().WriteFile);
  struct Case {
    const char* name;
    ReadFn read;    // null: the platform's own
    WriteFn write;  // null: the platform's own
    int32_t result;
    int32_t count;  // after asking for 16
  };
  const Case cases[] = {
      {"failed read", &FailingRead, nullptr, KEL_READ_ERR, 16},
      {"short read", &HalfRead, nullptr, KEL_NO_ERR, 8},
      {"failed write", nullptr, &FailingWrite, KEL_WRITE_ERR, 16},
      {"short write", nullptr, &HalfWrite, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedOverride read(Files().ReadFile, c.read ? c.read : Files().ReadFile);
    ScopedOverride write(Files().WriteFile, c.write ? c.write : Files().WriteFile);
    int32_t count = 16;
    if (c.read) {
      EXPECT_EQ(KelFSRead(file_.handle(), &count, buffer_), c.result);
      EXPECT_EQ(KelRead(file_.handle(), buffer_, 16), 1);
      EXPECT_EQ(KelPRead(file_.handle(), buffer_, 16, nullptr), 1);
    } else {
      EXPECT_EQ(KelFSWrite(file_.handle(), &count, buffer_), c.result);
      EXPECT_EQ(kx::files::KelWrite(file_.handle(), buffer_, 16), 1);
      EXPECT_EQ(kx::files::KelPWrite(file_.handle(), buffer_, 16, nullptr), 1);
    }
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(FaultTest, RefusedPositioningMovesNoByte) {
  ScopedOverride position(Files().SetFilePointer, &AllOnesPosition);
  ScopedOverride error(Files().GetLastError, &ChosenLastError);
  ScopedOverride read(Files().ReadFile, &HalfRead);
  ScopedOverride write(Files().WriteFile, &HalfWrite);
  g_last_error = ERROR_NEGATIVE_SEEK;
  const KelFilePos64 at = Pos64(8);
  // Starting values of 1 and 2 show whether a refused move wrote to the output.
  KelFilePos64 reported = {1, 2};
  EXPECT_EQ(SetFilePointer64(file_.handle(), &at, &reported, KEL_FILE_BEGIN), -1);
  EXPECT_EQ(reported.low, 1u);
  EXPECT_EQ(reported.high, 2u);
  EXPECT_EQ(KelPRead(file_.handle(), buffer_, 16, &at), 1);
  EXPECT_EQ(kx::files::KelPWrite(file_.handle(), buffer_, 16, &at), 1);
  // HalfRead and HalfWrite would each have raised the counter. Going on after a refused move would
  // transfer bytes at the old position instead of at 8.
  EXPECT_EQ(g_transfers, 0) << "nothing is read or written after a refused move";
}

TEST_F(FaultTest, AllOnesWithoutErrorIsAPosition) {
  ScopedOverride position(Files().SetFilePointer, &AllOnesPosition);
  ScopedOverride error(Files().GetLastError, &ChosenLastError);
  // The platform's answer is the same as in the refused case, but now it means position 4 GiB - 1.
  g_last_error = NO_ERROR;
  KelFilePos64 reported{};
  EXPECT_EQ(SetFilePointer64(file_.handle(), nullptr, &reported, KEL_FILE_BEGIN), 0);
  EXPECT_EQ(reported.low, 0xFFFFFFFFu);
  EXPECT_EQ(reported.high, 0u);
  // The 32-bit position query cannot tell the two apart and never consults the error.
  int32_t at = 77;
  EXPECT_EQ(KelGetFPos(file_.handle(), &at), KEL_IO_ERR);
  EXPECT_EQ(at, 77);
}

TEST_F(FaultTest, SizeQuery) {
  ScopedOverride size(Files().GetFileSize, &AllOnesSize);
  ScopedOverride error(Files().GetLastError, &ChosenLastError);
  int32_t reported = 77;
  // The size answer stays all ones in both halves and the last error alone decides. First it is a
  // failure and 77 survives; then it is a size of 0xFFFFFFFF, whose bits read as -1 in an int32_t.
  g_last_error = ERROR_INVALID_HANDLE;
  EXPECT_EQ(GetEOF(file_.handle(), &reported), KEL_IO_ERR);
  EXPECT_EQ(reported, 77);
  g_last_error = NO_ERROR;
  EXPECT_EQ(GetEOF(file_.handle(), &reported), KEL_NO_ERR);
  EXPECT_EQ(reported, -1);
}

TEST_F(FaultTest, FailedClose) {
  // The replacement closes nothing, so file_ must keep its handle and close it in the destructor;
  // calling Forget here would leak it.
  ScopedOverride close(Files().CloseHandle, &FailingClose);
  EXPECT_EQ(KelFSClose(file_.handle()), KEL_IO_ERR);
}

}  // namespace
