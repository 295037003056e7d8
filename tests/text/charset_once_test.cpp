// The character set is found once: the first calls, made from many threads at once,
// agree, and later changes of the system font are not seen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrix.h"
#include "platform/charset.h"

namespace {

std::atomic<uint8_t> g_font_charset{SHIFTJIS_CHARSET};
std::atomic<int> g_font_queries{0};

int WINAPI DescribeFont(HANDLE, int size, LPVOID buffer) {
  ++g_font_queries;
  LOGFONTW font{};
  font.lfCharSet = g_font_charset.load();
  std::memcpy(buffer, &font, sizeof(font));
  return int(sizeof(font));
}

TEST(CharsetOnce, FirstCallsAgreeAndTheAnswerIsKept) {
  kx::platform::ScopedOverride describe(kx::platform::Charset().GetObjectW, DescribeFont);
  const char text[] = "\x82\xA0\x41";
  constexpr int kThreads = 16;
  std::atomic<bool> go{false};
  std::vector<int> answers(kThreads * 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) answers[t * 3 + i] = CharByte(text, i);
    });
  go = true;
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(answers[t * 3 + 0], KEL_CHAR_LEAD) << "thread " << t;
    EXPECT_EQ(answers[t * 3 + 1], KEL_CHAR_TRAIL) << "thread " << t;
    EXPECT_EQ(answers[t * 3 + 2], KEL_CHAR_SINGLE) << "thread " << t;
  }
  EXPECT_GE(g_font_queries.load(), 1);

  // The system font changes; the library keeps the set it found.
  g_font_charset = ANSI_CHARSET;
  const int queries = g_font_queries.load();
  EXPECT_EQ(CharByte(text, 1), KEL_CHAR_TRAIL);
  char path[] = "\x83\x5C";
  char coded[4];
  ASSERT_EQ(CodeXPPathName(coded, path, 1), 0);
  EXPECT_STREQ(coded, "W\x83\x5C") << "the second byte 0x5C is no separator in Shift-JIS";
  EXPECT_EQ(g_font_queries.load(), queries) << "the font is not asked again";
}

}  // namespace
