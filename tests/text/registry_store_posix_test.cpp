// The POSIX registry store: names that try to leave the root, case, persistence,
// deletion, damaged files, and readers racing a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/registry_store.h"
#include "platform/registry.h"
#include "text/settings_store.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kx::platform::Registry;

// A file that can't be opened reads as an empty string, so a comparison with known bytes fails
// instead of throwing.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
namespace store = kx::platform::registry_store;

// A fresh root inside a folder of its own, so that anything written beside the root
// (outside it) shows up as a stray entry of that folder.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so it needs the string's own writable
    // buffer.
    std::string folder = (fs::temp_directory_path() / "kx-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    outer_ = folder;
    // Only the outer folder exists at this point; the root is left for the store to make when the
    // first key is created.
    root_ = outer_ / "root";
    store::SetRoot(root_.string());
  }
  void TearDown() override {
    // The store lets go of the root before the folder goes. The error_code overload keeps a failed
    // removal from throwing out of the teardown.
    store::SetRoot("");
    std::error_code ignored;
    fs::remove_all(outer_, ignored);
  }

  // A failure is recorded without ending the test, and the key then comes back as the call left
  // it, so callers that go on to use it check for null. The caller closes the key.
  HKEY Create(const std::u16string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(kx::test::CreateKey(HKEY_CURRENT_USER, path, &key), LONG(ERROR_SUCCESS)) << "creating a key";
    return key;
  }
  // Expects nothing itself: a failed open shows as a null key, and the reason is handed out only
  // when the caller passes a status.
  HKEY Open(const std::u16string& path, LONG* status = nullptr) {
    HKEY key = nullptr;
    LONG s = Registry().RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status) *status = s;
    return key;
  }
  // The value starts at 0, so a query that delivers nothing returns 0. Only the status tells that
  // apart from a stored 0.
  static uint32_t ReadDword(HKEY key, const std::u16string& name, LONG* status = nullptr) {
    uint32_t value = 0;
    DWORD size = sizeof(value);
    LONG s = Registry().RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    if (status) *status = s;
    return value;
  }
  // Every file and folder the store made lies below the root.
  void ExpectNothingOutsideRoot() {
    // This walk stays at the top level, where the root is the one entry allowed. The second walk
    // goes down through the root and checks each name in it.
    for (const fs::directory_entry& entry : fs::directory_iterator(outer_))
      EXPECT_EQ(entry.path(), root_) << "stray entry " << entry.path();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
      const std::string name = entry.path().filename().string();
      // The allowed characters include no separator, space, control character or byte above 0x7F,
      // so a key name holding one must have been encoded before it became a file name.
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-%.XKR"), std::string::npos)
          << "an encoded name: " << name;
    }
  }

  fs::path outer_;
  fs::path root_;
};

TEST_F(RegistryStore, HostileKeyNamesStayInsideTheRoot) {
  // Taken literally, "../.." would turn the path into root/software/../../Inner, which is Inner
  // beside the root, where the check at the end would find it. The entry with a backslash is two
  // keys named "..", since the backslash separates keys.
  const std::u16string names[] = {
      u"..",         u"../..",        u"..\\..",   u"/etc",          u"a/b",          u".",
      u".values",    u"%2e%2e",       u"C:",       u"\x01\x7F",      u"\xD800",       u"name with spaces",
      u"~",          u"\u00E9\u4E2D", u"*?<>|\"",  u"-rf",
  };
  uint32_t n = 1;
  for (const std::u16string& name : names) {
    const std::u16string path = u"Software\\" + name + u"\\Inner";
    HKEY key = Create(path);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(kx::test::SetKeyValue(key, u"v", REG_DWORD, &n, sizeof(n)), LONG(ERROR_SUCCESS));
    Registry().RegCloseKey(key);
    // Opening by name again makes the store work out the folder a second time, so the read doesn't
    // lean on the handle from the creation.
    key = Open(path);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(ReadDword(key, u"v"), n) << "each name is a key of its own";
    Registry().RegCloseKey(key);
    ++n;
  }
  ExpectNothingOutsideRoot();
  // "a/b" is one key, not "a" holding "b".
  LONG status;
  EXPECT_EQ(Open(u"Software\\a\\b\\Inner", &status), nullptr);
  EXPECT_EQ(status, LONG(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryStore, MalformedPathsAreRefused) {
  // Shared by all the cases: it starts null, and each refused creation has to leave it null.
  HKEY key = nullptr;
  struct Case {
    const char* what;
    std::u16string path;
    LONG status;
  };
  const Case cases[] = {
      {"leading backslash", u"\\Software", ERROR_BAD_PATHNAME},
      {"empty name inside", u"Software\\\\x", ERROR_BAD_PATHNAME},
      {"name too long once encoded", u"Software\\" + std::u16string(100, u'.'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx::test::CreateKey(HKEY_CURRENT_USER, c.path, &key), c.status) << c.what;
    EXPECT_EQ(key, nullptr) << c.what;
  }
  // One trailing backslash names the same key.
  HKEY made = Create(u"Software\\Trail\\");
  Registry().RegCloseKey(made);
  HKEY opened = Open(u"Software\\Trail");
  EXPECT_NE(opened, nullptr);
  Registry().RegCloseKey(opened);
  ExpectNothingOutsideRoot();
}

TEST_F(RegistryStore, NamesIgnoreCaseAndValuesPersist) {
  HKEY key = Create(u"Software\\MixedCase");
  const uint32_t five = 5;
  ASSERT_EQ(kx::test::SetKeyValue(key, u"Value", REG_DWORD, &five, sizeof(five)), LONG(ERROR_SUCCESS));
  Registry().RegCloseKey(key);

  // Another root and back: the values are on disk, not in this process.
  store::SetRoot((outer_ / "elsewhere").string());
  LONG status;
  EXPECT_EQ(Open(u"SOFTWARE\\mixedcase", &status), nullptr);
  store::SetRoot(root_.string());

  // Key and value were stored as MixedCase and Value; both lookups here use another case and must
  // still find the 5.
  key = Open(u"SOFTWARE\\mixedcase");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(ReadDword(key, u"VALUE"), 5u);
  // The 0 is just what ReadDword starts with; the status shows that the value is missing.
  EXPECT_EQ(ReadDword(key, u"Other", &status), 0u);
  EXPECT_EQ(status, LONG(ERROR_FILE_NOT_FOUND));
  Registry().RegCloseKey(key);
}

TEST_F(RegistryStore, QueriesDeliverLikeWin32) {
  HKEY key = Create(u"Software\\Query");
  const std::u16string text = u"h\u00E9llo";
  // Sizes count bytes and include the zero: five letters and a zero, two bytes each, make 12.
  ASSERT_EQ(kx::test::SetKeyValue(key, u"s", REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2)),
            LONG(ERROR_SUCCESS));
  DWORD type = 0, size = 0;
  EXPECT_EQ(Registry().RegQueryValueExW(key, u"s", nullptr, &type, nullptr, &size), LONG(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(size, DWORD(12)) << "the size alone when there is no buffer";

  char narrow[16];
  std::memset(narrow, '#', sizeof(narrow));
  size = 6;
  EXPECT_EQ(Registry().RegQueryValueExA(key, "S", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
            LONG(ERROR_MORE_DATA));
  // The needed size is reported even when the call fails, so a caller can make room and ask again.
  EXPECT_EQ(size, DWORD(7)) << "UTF-8 text and its zero";
  EXPECT_EQ(narrow[0], '#') << "a short buffer gets nothing";
  // The size goes in as the room and comes out as the need, so it has to be set again before each
  // call.
  size = sizeof(narrow);
  EXPECT_EQ(Registry().RegQueryValueExA(key, "S", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(size, DWORD(7));
  EXPECT_STREQ(narrow, "h\xC3\xA9llo");
  Registry().RegCloseKey(key);
}

TEST_F(RegistryStore, DeletingValuesAndKeys) {
  // Creating the child makes the parent as well, which the deletions below rely on.
  HKEY key = Create(u"Software\\Parent\\Child");
  const uint32_t one = 1;
  ASSERT_EQ(kx::test::SetKeyValue(key, u"v", REG_DWORD, &one, sizeof(one)), LONG(ERROR_SUCCESS));
  EXPECT_EQ(kx::test::DeleteKeyValue(key, u"V"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(kx::test::DeleteKeyValue(key, u"v"), LONG(ERROR_FILE_NOT_FOUND));
  LONG status;
  ReadDword(key, u"v", &status);
  EXPECT_EQ(status, LONG(ERROR_FILE_NOT_FOUND));
  // A value is left in the child on purpose: deleting the key further down must succeed although
  // it still holds one. Only keys below a key keep it from being deleted.
  ASSERT_EQ(kx::test::SetKeyValue(key, u"w", REG_DWORD, &one, sizeof(one)), LONG(ERROR_SUCCESS));
  Registry().RegCloseKey(key);

  EXPECT_EQ(kx::test::DeleteKey(HKEY_CURRENT_USER, u"Software\\Parent"), LONG(ERROR_ACCESS_DENIED))
      << "a key with keys below it stays";
  EXPECT_EQ(kx::test::DeleteKey(HKEY_CURRENT_USER, u"Software\\Parent\\Child"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(Open(u"Software\\Parent\\Child", &status), nullptr);
  EXPECT_EQ(status, LONG(ERROR_FILE_NOT_FOUND));
  // The same call that was refused above succeeds now that the child is gone.
  EXPECT_EQ(kx::test::DeleteKey(HKEY_CURRENT_USER, u"Software\\Parent"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(kx::test::DeleteKey(HKEY_CURRENT_USER, u"Software\\Parent"), LONG(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryStore, DamagedValuesFileIsNeitherReadNorReplaced) {
  HKEY key = Create(u"Software\\Damaged");
  const uint32_t one = 1;
  ASSERT_EQ(kx::test::SetKeyValue(key, u"v", REG_DWORD, &one, sizeof(one)), LONG(ERROR_SUCCESS));
  fs::path values;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_))
    if (entry.path().filename() == ".values") values = entry.path();
  // Without this, a store that kept its values under another name would send an empty path into
  // the calls below.
  ASSERT_FALSE(values.empty());
  const auto good_size = fs::file_size(values);
  fs::resize_file(values, good_size - 1);  // cut inside the value's data
  LONG status;
  ReadDword(key, u"v", &status);
  EXPECT_EQ(status, LONG(ERROR_FILE_NOT_FOUND));
  // The write names another value, w. If the store took the damaged file for an empty one, this
  // would succeed and replace what is left of v.
  EXPECT_NE(kx::test::SetKeyValue(key, u"w", REG_DWORD, &one, sizeof(one)), LONG(ERROR_SUCCESS));
  EXPECT_EQ(fs::file_size(values), good_size - 1) << "left for a person to look at";
  Registry().RegCloseKey(key);
}

// What a user (or another program) might leave at a name the store uses: a values file
// that is no file of the store's, or a key folder that leads outside the root. Each is
// refused for reading and writing without waiting, and stays as it was.
TEST_F(RegistryStore, PlantedLinksAndSpecialFilesAreRefused) {
  HKEY key = Create(u"Software\\Source");
  const uint32_t one = 1, two = 2;
  ASSERT_EQ(kx::test::SetKeyValue(key, u"v", REG_DWORD, &one, sizeof(one)), LONG(ERROR_SUCCESS));
  Registry().RegCloseKey(key);
  // The plants go straight into the file system, so the test depends on the store using the
  // lower-case key name as the folder name.
  const fs::path software = root_ / "software";
  const fs::path outside_values = outer_ / "outside.values";
  // The file outside is a well-formed copy holding v = 1. A store that followed a link would thus
  // read 1, not merely fail on bad data.
  fs::copy_file(software / "source" / ".values", outside_values);
  const std::string outside_bytes = ReadBytes(outside_values);
  const fs::path outside_key = outer_ / "outside-key";
  fs::create_directory(outside_key);
  // The folder outside is a complete key in itself, so a linked key folder can't be refused just
  // for lacking values.
  fs::copy_file(outside_values, outside_key / ".values");

  struct Case {
    const char* what;
    std::function<void(const fs::path& key_folder)> plant;  // given the key's folder, absent
  };
  const Case cases[] = {
      {"values file a link outside the root",
       [&](const fs::path& folder) {
         fs::create_directory(folder);
         fs::create_symlink(outside_values, folder / ".values");
       }},
      {"values file a FIFO", [&](const fs::path& folder) {
         fs::create_directory(folder);
         // A plain open of a FIFO for reading blocks until something opens it for writing, so a
         // store that didn't guard against that would hang here. A failed assertion leaves only
         // this lambda; the loop goes on.
         ASSERT_EQ(mkfifo((folder / ".values").c_str(), 0600), 0);
       }},
      {"values file a folder", [&](const fs::path& folder) { fs::create_directories(folder / ".values"); }},
      {"key folder a link outside the root",
       [&](const fs::path& folder) { fs::create_directory_symlink(outside_key, folder); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh name, because the plants need a key folder that doesn't exist yet.
    const std::string name = "planted" + std::to_string(n++);
    const fs::path folder = software / name;
    c.plant(folder);
    // symlink_status doesn't follow the last part of the path, so a link at .values shows as a
    // link. In the linked-folder case the link lies earlier in the path and is followed, giving
    // the type of the file outside.
    const auto planted = fs::symlink_status(folder / ".values").type();
    const std::u16string path = u"Software\\" + std::u16string(name.begin(), name.end());

    LONG status = ERROR_SUCCESS;
    HKEY opened = Open(path, &status);
    // The store may refuse at either point: the key opens and its values are denied, or the open
    // itself is denied and creating the key must be too.
    if (opened != nullptr) {
      EXPECT_EQ(ReadDword(opened, u"v", &status), 0u) << "nothing read through it";
      EXPECT_EQ(status, LONG(ERROR_ACCESS_DENIED));
      EXPECT_EQ(kx::test::SetKeyValue(opened, u"v", REG_DWORD, &two, sizeof(two)), LONG(ERROR_ACCESS_DENIED));
      Registry().RegCloseKey(opened);
    } else {
      EXPECT_EQ(status, LONG(ERROR_ACCESS_DENIED));
      HKEY made = nullptr;
      EXPECT_EQ(kx::test::CreateKey(HKEY_CURRENT_USER, path, &made), LONG(ERROR_ACCESS_DENIED));
      EXPECT_EQ(made, nullptr);
    }
    EXPECT_EQ(fs::symlink_status(folder / ".values").type(), planted) << "left as it was";
    // The attempted write carries 2 where the file has 1, so a write that went through a link
    // would change these bytes.
    EXPECT_EQ(ReadBytes(outside_values), outside_bytes);
    EXPECT_EQ(ReadBytes(outside_key / ".values"), outside_bytes);
  }
}

TEST_F(RegistryStore, ReadersNeverSeeATornValue) {
  HKEY key = Create(u"Software\\Busy");
  // The two values differ in both letter and length, so any mixture shows: A's followed by B's, or
  // 4000 bytes of B.
  const std::string first(4000, 'A'), second(6000, 'B');
  ASSERT_EQ(kx::test::SetKeyValue(key, u"big", REG_BINARY, first.data(), DWORD(first.size())),
            LONG(ERROR_SUCCESS));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      // Larger than the longer value, so no read can fail for lack of room.
      std::string buffer(8000, '\0');
      while (!done.load()) {
        DWORD size = DWORD(buffer.size());
        // The value is there before the threads start and nobody deletes it, so any failed read
        // counts as a fault, just like mixed bytes.
        if (Registry().RegQueryValueExW(key, u"big", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                                        &size) != ERROR_SUCCESS) {
          ++torn;
          continue;
        }
        const std::string got = buffer.substr(0, size);
        if (got != first && got != second) ++torn;
        ++reads;
      }
    });
  std::thread writers[2];
  // The lambda copies w, since the loop changes it while the thread runs; everything else is
  // shared by reference.
  for (int w = 0; w < 2; ++w)
    writers[w] = std::thread([&, w] {
      for (int i = 0; i < 100; ++i) {
        // At the same step the writers hold different values: at i = 0 writer 0 stores the A's and
        // writer 1 the B's.
        const std::string& v = (i + w) % 2 ? second : first;
        if (kx::test::SetKeyValue(key, u"big", REG_BINARY, v.data(), DWORD(v.size())) != ERROR_SUCCESS) ++torn;
      }
    });
  for (std::thread& w : writers) w.join();
  // Set only once both writers have finished, so the readers keep reading for as long as anything
  // is written.
  done = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  // A run without one successful read would say nothing about torn values, so it fails.
  EXPECT_GT(reads.load(), 0);
  // The readers and writers all use this handle, so it is closed only after every thread has been
  // joined.
  Registry().RegCloseKey(key);
  ExpectNothingOutsideRoot();
}

}  // namespace
