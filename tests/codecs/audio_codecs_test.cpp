// GetACMCodecs over test drivers added with acmDriverAdd: entries per (driver, tag),
// their PCM rates, the drivers and tags left out, the limits of the list, and the
// handles and drivers released. On Windows the platform's own drivers are listed too;
// the tests look at their own entries, found by driver id.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "codecs/audio_codecs.h"
#include "codecs/test_drivers.h"

namespace {

using kx::test::CodecTag;
using kx::test::InstalledAudioDrivers;
using kx::test::PcmTag;
using kx::test::TestAudioDriver;
using kx::test::TestFormat;
using kx::test::TestMemory;

// Doubles as the format tag of the test formats and as the tag value that must not appear in a
// list.
constexpr WORD kPcm = 1;

// A plain copy of one row of the list, so expected rows can be written as literals and compared in
// order. It holds only the rates in use, not the whole fixed-size block.
struct Entry {
  uint32_t tag;
  std::string name;
  std::vector<std::pair<uint32_t, uint32_t>> rates;  // rate, channel flags
};

// Each test installs its drivers, calls Enumerate and reads the result through list() or
// EntriesOf. The list handle is made by the callbacks of memory_, so it must go back through the
// same table, and live() then shows whether GetACMCodecs kept any other handle.
class AudioCodecs : public ::testing::Test {
 protected:
  // The entries of the given drivers, in list order.
  std::vector<Entry> EntriesOf(const TestAudioDriver& d) const {
    std::vector<Entry> entries;
    const ACMCodecList& l = list();
    for (int i = 0; i < l.count; ++i) {
      // The list stores the driver id as an integer, so the id written by acmDriverAddW is cast
      // the same way before comparing.
      if (l.driverId[i] != reinterpret_cast<uintptr_t>(d.id)) continue;
      Entry e{l.formatTag[i], kx::test::Narrow(l.name[i]), {}};
      // Only the first rateCount slots hold collected rates; the rest of the block is not looked
      // at.
      for (uint32_t k = 0; k < l.rates[i].rateCount; ++k) e.rates.emplace_back(l.rates[i].rate[k], l.rates[i].channelFlags[k]);
      entries.push_back(e);
    }
    return entries;
  }
  // Dropping the previous list first lets one test enumerate several times, with live() counting
  // only what the latest call left.
  void Enumerate() {
    Release();
    handle_ = GetACMCodecs(&memory_.callbacks);
  }
  // A handle points to the pointer to its block, hence one dereference before the cast. With a
  // null handle_ this would crash, which is why tests assert on the handle before they read the
  // list.
  const ACMCodecList& list() const { return *static_cast<const ACMCodecList*>(*handle_); }
  // Clearing handle_ makes a second call do nothing, so TearDown can call this whatever the test
  // did before.
  void Release() {
    if (handle_) memory_.callbacks.releaseHandle(handle_);
    handle_ = nullptr;
  }
  // The list itself has to go before the count is read; a count above zero then means a handle
  // that nobody can release any more.
  void TearDown() override {
    Release();
    EXPECT_EQ(memory_.live(), 0) << "every handle made is released";
  }

  TestMemory memory_;
  KelHandle handle_ = nullptr;
};

// Found by argument-dependent lookup when the vectors of entries are compared. The order of the
// rates counts too, so the tests also pin the order in which rates are collected.
bool operator==(const Entry& a, const Entry& b) { return a.tag == b.tag && a.name == b.name && a.rates == b.rates; }
void PrintTo(const Entry& e, std::ostream* os) { *os << e.tag << " " << e.name << " (" << e.rates.size() << " rates)"; }

TEST_F(AudioCodecs, OneEntryPerTagWithTheDriversPcmRates) {
  TestAudioDriver d;
  // Mono stands for channel flag 0x4 and stereo for 0x8. The two 44100 formats therefore share one
  // rate with 0x4 | 0x8 = 0xC, while 22050 keeps 0x4 and 8000 keeps 0x8. A second tag with the PCM
  // number is there to show that it gets no entry either.
  d.tags = {PcmTag({{kPcm, 1, 44100}, {kPcm, 2, 44100}, {kPcm, 1, 22050}, {kPcm, 6, 48000}, {kPcm, 2, 8000}}),
            CodecTag(0x7A01, u"Test codec A", {{0x7A01, 2, 96000}}), CodecTag(kPcm, u"PCM again"),
            CodecTag(0x7A02, u"Test codec B")};
  InstalledAudioDrivers installed({&d});
  ASSERT_TRUE(installed.ok());
  Enumerate();
  ASSERT_NE(handle_, nullptr);
  EXPECT_EQ(list().memory, &memory_.callbacks);
  // Every tag collects the same formats: those of the whole driver. The 6-channel one
  // is passed over, and so are the formats of other tags.
  const std::vector<std::pair<uint32_t, uint32_t>> rates = {{44100, 0xC}, {22050, 0x4}, {8000, 0x8}};
  const std::vector<Entry> expected = {{0x7A01, "Test codec A", rates}, {0x7A02, "Test codec B", rates}};
  EXPECT_EQ(EntriesOf(d), expected);
  // Without this the next check would also pass as 0 == 0 when the driver was never opened.
  EXPECT_GT(d.opens, 0);
  EXPECT_EQ(d.opens, d.closes) << "every driver opened is closed";
}

TEST_F(AudioCodecs, DriversAndTagsLeftOut) {
  const auto stereo = std::vector<TestFormat>{{kPcm, 2, 44100}};
  TestAudioDriver vendor172;
  vendor172.manufacturer = 172;
  vendor172.tags = {PcmTag(stereo), CodecTag(0x7B01, u"Of manufacturer 172")};
  TestAudioDriver excluded;
  // The tag at index 0 gets no entry, yet its stereo format still supplies rates for the whole
  // driver: "Kept" has no formats of its own and is expected with 44100 and 0x8. 0x0055 and 0x0160
  // fall to the built-in rules, 0x7B03 to the profile.
  excluded.tags = {CodecTag(0x7B02, u"At index 0", stereo), CodecTag(0x0055, u"MPEG Layer-3"),
                   CodecTag(0x0160, u"Built-in exclusion"), CodecTag(0x7B03, u"Profile exclusion"),
                   CodecTag(0x7B04, u"Kept")};
  TestAudioDriver surround;
  // Six channels give no rate, so the codec tag ends up without rates and its entry is dropped.
  surround.tags = {PcmTag({{kPcm, 6, 48000}}), CodecTag(0x7B05, u"Only surround PCM")};
  TestAudioDriver single;
  single.tags = {PcmTag(stereo)};
  std::vector<TestAudioDriver*> drivers = {&vendor172, &excluded, &surround, &single};
  InstalledAudioDrivers installed(drivers);
  ASSERT_TRUE(installed.ok());
  // The file and the variable must both last until Enumerate has run. Declared in this order, the
  // variable is unset before the file is deleted.
  kx::test::ProfileFile profile("[codec]\nAVIACMCodecExclude=0,31491\n");  // 0x7B03
  kx::test::ScopedProfileVariable named(profile.path());

  Enumerate();
  ASSERT_NE(handle_, nullptr);
  EXPECT_TRUE(EntriesOf(vendor172).empty());
  EXPECT_EQ(EntriesOf(excluded), (std::vector<Entry>{{0x7B04, "Kept", {{44100, 0x8}}}}));
  EXPECT_TRUE(EntriesOf(surround).empty());
  EXPECT_TRUE(EntriesOf(single).empty());
  for (const TestAudioDriver* d : drivers) EXPECT_EQ(d->opens, d->closes);
}

TEST_F(AudioCodecs, TheSameTagFromTwoDriversGivesTwoEntries) {
  TestAudioDriver first, second;
  // Tag, name and formats are all equal, so only the driver id tells the two entries apart.
  // Folding equal tags together would leave one of the two lookups below empty.
  first.tags = second.tags = {PcmTag({{kPcm, 1, 11025}}), CodecTag(0x7C01, u"Shared")};
  InstalledAudioDrivers installed({&first, &second});
  ASSERT_TRUE(installed.ok());
  Enumerate();
  ASSERT_NE(handle_, nullptr);
  const std::vector<Entry> one = {{0x7C01, "Shared", {{11025, 0x4}}}};
  EXPECT_EQ(EntriesOf(first), one);
  EXPECT_EQ(EntriesOf(second), one);
}

TEST_F(AudioCodecs, TheListAndItsRateBlocksNeverOverflow) {
  TestAudioDriver big;
  std::vector<TestFormat> pcm;
  // Twenty rates are more than a rate block holds: 1000 to 16000 fill its sixteen slots, and 17000
  // to 20000 have to be dropped without writing past the block.
  for (DWORD rate = 1000; rate <= 20000; rate += 1000) pcm.push_back({kPcm, 1, rate});  // 20 rates
  big.tags.push_back(PcmTag(pcm));
  for (WORD t = 0; t < 40; ++t) big.tags.push_back(CodecTag(WORD(0x7D00 + t), u"Many"));
  InstalledAudioDrivers installed({&big});
  ASSERT_TRUE(installed.ok());
  Enumerate();
  ASSERT_NE(handle_, nullptr);
  EXPECT_LE(list().count, KEL_ACM_ENTRIES_MAX);
  const std::vector<Entry> entries = EntriesOf(big);
  // The loop below would prove nothing on an empty vector.
  ASSERT_FALSE(entries.empty());
  // This compares the whole list and not the entries of this driver, since platform drivers may
  // take some of the places on Windows.
  EXPECT_EQ(list().count, KEL_ACM_ENTRIES_MAX) << "the list is filled up";
  for (const Entry& e : entries) {
    ASSERT_EQ(e.rates.size(), std::size_t(KEL_ACM_RATES_MAX));
    EXPECT_EQ(e.rates.front().first, 1000u);
    EXPECT_EQ(e.rates.back().first, 16000u) << "the first sixteen rates seen are kept";
  }
  EXPECT_EQ(big.opens, big.closes);
}

TEST_F(AudioCodecs, ShortMemoryGivesAShorterListNeverALeak) {
  TestAudioDriver d;
  d.tags = {PcmTag({{kPcm, 1, 8000}, {kPcm, 2, 16000}}), CodecTag(0x7E01, u"Needs memory")};
  InstalledAudioDrivers installed({&d});
  ASSERT_TRUE(installed.ok());

  // The budget covers createHandle only. The list comes from createZeroedHandle, which still
  // works, so a list is returned but stays empty.
  memory_.FailCreateAfter(0);  // no format handle at all: no rates, no entry
  Enumerate();
  ASSERT_NE(handle_, nullptr);
  EXPECT_EQ(list().count, 0);
  EXPECT_EQ(memory_.live(), 1) << "only the list itself";

  // A budget of -1 lifts the limit again, so that the zeroed allocation is the only one failing in
  // this step.
  memory_.FailCreateAfter(-1);
  memory_.FailZeroed(true);
  Enumerate();
  EXPECT_EQ(handle_, nullptr) << "no list handle, no list";
  memory_.FailZeroed(false);
  EXPECT_EQ(d.opens, d.closes);

  {
    // While this object lives, each GlobalAlloc made through the platform table returns null. The
    // block ends its life before the later checks.
    kx::test::ScopedHeapFailure no_format_buffer(0);
    Enumerate();
    ASSERT_NE(handle_, nullptr);
    EXPECT_TRUE(EntriesOf(d).empty()) << "no formats seen, no rates";
    EXPECT_EQ(memory_.live(), 1);
  }
  EXPECT_EQ(d.opens, d.closes);

  EXPECT_EQ(GetACMCodecs(nullptr), nullptr);
  // The release call is removed from a copy, because TearDown still needs the complete table to
  // release the list in handle_.
  HostMemoryCallbacks partial = memory_.callbacks;
  partial.releaseHandle = nullptr;
  EXPECT_EQ(GetACMCodecs(&partial), nullptr) << "a table without its release call is refused";
}

// The clean-up on lists built by hand: which entries go and where singleTagIndex ends.
TEST(AudioCodecCleanUp, RemovesEntriesWithoutRatesAndAdjustsSingleTagIndex) {
  // The vectors tags and rate_counts run in parallel. A removal at or below singleTagIndex lowers
  // it by one: in "runs of removals" index 3 drops once each for 0x11, 0x12 and 0x14 and ends at
  // 0. The entry 0x10055 goes together with 0x55, as their low 16 bits are equal.
  struct Case {
    const char* name;
    std::vector<uint32_t> tags;
    std::vector<uint32_t> rate_counts;
    int32_t single;
    std::vector<uint32_t> kept;
    int32_t single_after;
  } cases[] = {
      {"nothing to remove", {0x11, 0x31}, {1, 2}, 1, {0x11, 0x31}, 1},
      {"removal at 0 with index 0 gives -1", {0x11, 0x31}, {0, 2}, 0, {0x31}, -1},
      {"removal below the index lowers it", {0x11, 0x31, 0x02}, {0, 1, 1}, 2, {0x31, 0x02}, 1},
      {"removal above the index leaves it", {0x11, 0x31, 0x02}, {1, 1, 0}, 1, {0x11, 0x31}, 1},
      {"excluded tags lose their rates", {0x55, 0x11, 0x10055}, {3, 1, 1}, 0, {0x11}, -1},
      {"runs of removals", {0x11, 0x12, 0x13, 0x14}, {0, 0, 1, 0}, 3, {0x13}, 0},
  };
  const kx::codecs::CodecProfile none("");
  for (const Case& c : cases) {
    auto list = std::make_unique<ACMCodecList>();
    *list = ACMCodecList{};
    list->count = int32_t(c.tags.size());
    list->singleTagIndex = c.single;
    for (std::size_t i = 0; i < c.tags.size(); ++i) {
      list->formatTag[i] = c.tags[i];
      // The values are derived from the starting position, so a field left behind by a move shows
      // up below. That position is looked up again by tag, which needs the tags within a case to
      // be distinct.
      list->driverId[i] = 100 + i;
      list->name[i][0] = uint16_t('a' + i);
      list->rates[i].rateCount = c.rate_counts[i];
      list->rates[i].rate[0] = 8000 + uint32_t(i);
    }
    kx::codecs::RemoveUnusableEntries(none, *list);
    std::vector<uint32_t> kept(list->formatTag, list->formatTag + list->count);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(list->singleTagIndex, c.single_after) << c.name;
    for (int32_t i = 0; i < list->count; ++i) {
      // Each entry moved whole: its id, name and rates stayed with its tag.
      const std::size_t from = std::find(c.tags.begin(), c.tags.end(), list->formatTag[i]) - c.tags.begin();
      EXPECT_EQ(list->driverId[i], 100 + from) << c.name;
      EXPECT_EQ(list->name[i][0], uint16_t('a' + from)) << c.name;
      EXPECT_EQ(list->rates[i].rate[0], 8000 + from) << c.name;
    }
  }
}

#if defined(_WIN32)
// The platform's own drivers: the codecs Wine and Windows ship are listed, MPEG
// Layer-3 (excluded, and of manufacturer 172 under Wine) is not.
TEST_F(AudioCodecs, ListsThePlatformsDrivers_Windows) {
  Enumerate();
  ASSERT_NE(handle_, nullptr);
  std::set<uint32_t> tags(list().formatTag, list().formatTag + list().count);
  for (uint32_t tag : {0x0002u /* MS ADPCM */, 0x0011u /* IMA ADPCM */, 0x0006u /* A-law */, 0x0007u /* mu-law */,
                       0x0031u /* GSM 6.10 */})
    EXPECT_TRUE(tags.count(tag)) << std::hex << tag;
  EXPECT_FALSE(tags.count(0x0055u));
  EXPECT_FALSE(tags.count(kPcm));
  for (int i = 0; i < list().count; ++i) {
    // Each entry's name is the one the driver gives for its tag.
    HACMDRIVER driver = nullptr;
    // Without an open driver the query below would have nothing to ask, so a failure here ends the
    // test.
    ASSERT_EQ(acmDriverOpen(&driver, reinterpret_cast<HACMDRIVERID>(list().driverId[i]), 0), MMSYSERR_NOERROR);
    ACMFORMATTAGDETAILSW details{};
    details.cbStruct = sizeof details;
    // The query goes by tag and not by index, because the list does not keep the index a tag had
    // in its driver.
    details.dwFormatTag = list().formatTag[i];
    EXPECT_EQ(acmFormatTagDetailsW(driver, &details, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
    EXPECT_EQ(kx::test::Narrow(list().name[i]), kx::test::Narrow(details.szFormatTag));
    acmDriverClose(driver, 0);
    EXPECT_GT(list().rates[i].rateCount, 0u);
  }
}
#else
TEST_F(AudioCodecs, SingleTagDriversSetTheIndex_Posix) {
  const auto mono = std::vector<TestFormat>{{kPcm, 1, 8000}};
  TestAudioDriver kept, single, rateless;
  kept.tags = {PcmTag(mono), CodecTag(0x7F01, u"Kept")};
  single.tags = {PcmTag(mono)};
  rateless.tags = {CodecTag(0x7F02, u"No PCM"), CodecTag(0x7F03, u"Removed")};
  // The order matters. The first driver gives entry 0, the single-tag driver then sets the index
  // to 1, and 0x7F03 takes place 1 until it is removed for having no rates, which lowers the index
  // to 0. Only test drivers exist here, so the total count can be exact.
  InstalledAudioDrivers installed({&kept, &single, &rateless});
  ASSERT_TRUE(installed.ok());
  Enumerate();
  ASSERT_NE(handle_, nullptr);
  EXPECT_EQ(list().count, 1);
  // One entry before the single-tag driver; the removed entry right after it lowers it.
  EXPECT_EQ(list().singleTagIndex, 0);
}
#endif

}  // namespace
