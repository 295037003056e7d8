// GetAVICodecs over test compressors installed with ICInstall: probing at four depths,
// the fields and flags of each record, the compressors left out, the ones kept open,
// and the order of the list. Every test counts opens and closes in its drivers. On
// Windows the platform's own compressors are listed too; the tests look at theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Qvx.h"
#include "codecs/fourcc.h"
#include "codecs/test_drivers.h"
#include "frame/entry.h"
#include "support/own_module.h"


namespace {

using kx::test::OwnModule;

using kx::test::Copy;

using kx::codecs::FourCC;
using kx::test::InstalledCompressors;
using kx::test::TestCompressor;

// The array reference takes exactly five chars, so a literal of another length than four letters
// and the terminator does not compile. Fields not set here keep the struct's defaults: all four
// depths accepted, output under the compressor's own FOURCC at the input's bit count, a 40-byte
// format, and no default key frame rate or quality.
TestCompressor Compressor(const char (&fcc)[5], std::u16string description = u"Test compressor") {
  TestCompressor c;
  c.fcc = FourCC(fcc);
  c.description = std::move(description);
  return c;
}

class VideoCodecs : public ::testing::Test {
 protected:
  // The built-in rows come from the table resource of this program.
  void SetUp() override { kx::frame::OnEntry(OwnModule(), kx::frame::kProcessAttach); }
  // The application type is static state that outlasts a test. Some tests set type 1, which takes
  // Microsoft RLE off the list, so without this reset the tests after them would run under it too.
  void TearDown() override { Qvx::SetApplicationType(Qvx::kApplicationTypeDefault); }

  static AVICodecList List() {
    AVICodecList list;
    GetAVICodecs(&list);
    return list;
  }
  // The result points into the list, so the list must outlive it. Where a test passes a temporary,
  // as in Find(List(), ...), it may do no more than compare the result with null in the same
  // statement. When several records share a FOURCC, the first in list order is returned.
  static const AVICodecRecord* Find(const AVICodecList& list, uint32_t fcc) {
    auto it = std::find_if(list.begin(), list.end(), [&](const AVICodecRecord& r) { return r.fccHandler == fcc; });
    return it == list.end() ? nullptr : &*it;
  }
  // Compares the counts without asking that a driver was opened: one that never opened passes with
  // 0 and 0. Tests that care whether it was opened check opens themselves. The four FOURCC bytes
  // have no terminator, so the message gives their length.
  static void ExpectClosed(const std::vector<TestCompressor*>& compressors) {
    for (const TestCompressor* c : compressors)
      EXPECT_EQ(c->opens, c->closes) << std::string(reinterpret_cast<const char*>(&c->fcc), 4);
  }
};

TEST_F(VideoCodecs, ProbesFourDepthsAndFillsTheRecord) {
  TestCompressor all = Compressor("kxA1", u"All depths");
  all.vidcf = VIDCF_QUALITY | VIDCF_TEMPORAL;
  all.configures = true;
  all.key_frame_rate = 15;
  all.quality = 7500;
  TestCompressor yuv = Compressor("kxB1", u"Packed YUV");
  yuv.accepts = 0x04 | 0x08;  // 24 and 32 bits
  yuv.out_compression = FourCC("HDYC");
  yuv.out_bits = 16;  // HDYC takes 24-bit input at another bit count; 32 does not count
  yuv.vidcf = VIDCF_CRUNCH;
  TestCompressor deep = Compressor("kxC1", u"Only deep output");
  // Accepts 8 and 24 bits. Output is fixed at 24 bits, so the 8-bit input fails the comparison and
  // the 24-bit one passes, which leaves a depth mask of 0x04 out of 0x05.
  deep.accepts = 0x01 | 0x04;
  deep.out_bits = 24;  // 8-bit input gives 24-bit output: that depth is not offered
  TestCompressor rle = Compressor("kxD1", u"Run lengths");
  rle.out_compression = 1;  // BI_RLE8
  std::vector<TestCompressor*> compressors = {&all, &yuv, &deep, &rle};
  InstalledCompressors installed(compressors);
  ASSERT_TRUE(installed.ok());

  const AVICodecList list = List();
  // Expected values follow from the settings above. An out_compression of 0 becomes the
  // compressor's own FOURCC, as for kxA1 and kxC1. VIDCF_CRUNCH alone gives flag 0x10 without
  // hasQuality, and kxC1, with no capabilities set, gives no flags.
  struct Expected {
    const TestCompressor* c;
    const char* name;
    uint16_t depth_mask;
    uint32_t out;
    uint16_t has_quality;
    uint32_t flags;
    uint16_t key_frames, quality;
  } expected[] = {
      {&all, "All depths", 0x0F, FourCC("kxA1"), 1, 0x01 | 0x02 | 0x08 | 0x10, 15, 7500},
      {&yuv, "Packed YUV", 0x04, FourCC("HDYC"), 0, 0x10, 0, 0xFFFF},
      {&deep, "Only deep output", 0x04, FourCC("kxC1"), 0, 0, 0, 0xFFFF},
      {&rle, "Run lengths", 0x01, 1, 0, 0, 0, 0xFFFF},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const AVICodecRecord* r = Find(list, e.c->fcc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Copy(r->kind), 0);
    EXPECT_EQ(kx::test::Narrow(r->name), e.name);
    EXPECT_EQ(Copy(r->depthMask), e.depth_mask);
    EXPECT_EQ(Copy(r->outCompression), e.out);
    EXPECT_EQ(Copy(r->hasQuality), e.has_quality);
    EXPECT_EQ(Copy(r->flags), e.flags);
    // None of the four is one to keep open, so each is closed after its probe and its record
    // carries no handle.
    EXPECT_EQ(Copy(r->openHandle), 0u);
    EXPECT_EQ(Copy(r->defaultKeyFrameRate), e.key_frames);
    EXPECT_EQ(Copy(r->defaultQuality), e.quality) << "a compressor that does not answer gets 'not stated'";
    // The OR gives a plain int, so these packed fields need no Copy here, and the result is 0 only
    // if all four limits are 0.
    EXPECT_EQ(r->minWidth | r->minHeight | r->maxWidth | r->maxHeight, 0);
  }
  // The three messages are the 8-bit compress query, the format size query and the format query
  // itself. Going on to 16 bits would send at least one more. The driver accepts all four depths,
  // so its mask of 0x01 comes from stopping early and not from a refusal.
  EXPECT_EQ(rle.probe_messages, 3) << "RLE output at 8 bits ends the probing";
  ExpectClosed(compressors);
}

TEST_F(VideoCodecs, LeavesOutCompressorsThatCannotBeUsed) {
  TestCompressor closed = Compressor("kxE1");
  closed.fails_to_open = true;
  TestCompressor nameless = Compressor("kxE2", u"");
  TestCompressor refuses = Compressor("kxE3");
  refuses.accepts = 0;
  TestCompressor size_error = Compressor("kxE4");
  size_error.format_size = ICERR_BADFORMAT;  // an error in place of a size
  TestCompressor format_fails = Compressor("kxE5");
  format_fails.format_fails = true;
  TestCompressor unfilled = Compressor("kxE6");
  // The call reports success, so its return value cannot tell this driver from a good one. It is
  // left out because the format buffer was never filled in.
  unfilled.format_left_unfilled = true;
  TestCompressor excluded = Compressor("kxE7");
  TestCompressor small_format = Compressor("kxF1", u"Small format size");
  small_format.format_size = 12;  // below a header: still given room for a whole one
  TestCompressor no_size = Compressor("kxF2", u"No format size");
  no_size.format_size = 0;
  std::vector<TestCompressor*> compressors = {&closed,   &nameless, &refuses,      &size_error, &format_fails,
                                              &unfilled, &excluded, &small_format, &no_size};
  InstalledCompressors installed(compressors);
  ASSERT_TRUE(installed.ok());
  // The section is written in lower case here and as [Codec] in other tests, so both spellings
  // have to be found.
  kx::test::ProfileFile profile("[codec]\nAVICodecExclude=kxE7\n");
  kx::test::ScopedProfileVariable named(profile.path());

  const AVICodecList list = List();
  for (const TestCompressor* c : compressors) {
    // Two of the nine are expected in the list. Their odd size answers, 12 and 0, are not errors,
    // unlike the ICERR_BADFORMAT of kxE4.
    const bool listed = c == &small_format || c == &no_size;
    EXPECT_EQ(Find(list, c->fcc) != nullptr, listed) << std::string(reinterpret_cast<const char*>(&c->fcc), 4);
  }
  for (const TestCompressor* c : {&small_format, &no_size}) {
    const AVICodecRecord* r = Find(list, c->fcc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Copy(r->depthMask), 0x0F);
  }
  // A refused open is not counted, so this driver has no close to match either.
  EXPECT_EQ(closed.opens, 0);
  EXPECT_EQ(excluded.probe_messages, 0) << "left out before it is probed";
  ExpectClosed(compressors);
}

TEST_F(VideoCodecs, KeepOpenCompressorsAreHandedOver) {
  TestCompressor mjpg = Compressor("MJPG", u"Motion JPEG");
  TestCompressor listed = Compressor("kxK1", u"Kept by the profile");
  TestCompressor other = Compressor("kxK2", u"Closed again");
  std::vector<TestCompressor*> compressors = {&mjpg, &listed, &other};
  InstalledCompressors installed(compressors);
  ASSERT_TRUE(installed.ok());
  // KXK1 has to match the compressor kxK1, so case does not count. MJPG is not under KeepOpen and
  // is still expected to be kept open. The value for kxK2 holds an empty entry and leading spaces,
  // which are skipped: MJPG lands in slot 0, cvid in slot 1, and slot 2 stays 0.
  kx::test::ProfileFile profile("[Codec]\nKeepOpen=KXK1\n[CompatableCodec]\nkxK2=MJPG,,  cvid\n");
  kx::test::ScopedProfileVariable named(profile.path());

  const AVICodecList list = List();
  for (TestCompressor* c : {&mjpg, &listed}) {
    const AVICodecRecord* r = Find(list, c->fcc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags & KEL_CODEC_KEPT_OPEN, KEL_CODEC_KEPT_OPEN);
    ASSERT_NE(Copy(r->openHandle), 0u);
    // One open in all: the handle that was probed is the one handed over, not a second one.
    EXPECT_EQ(c->opens, 1);
    EXPECT_EQ(c->closes, 0) << "the caller owns it now";
    // The handle is a working compressor handle of the platform.
    BITMAPINFOHEADER probe{sizeof probe, 320, 240, 1, 24, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(kx::platform::Vfw().ICSendMessage(reinterpret_cast<HIC>(r->openHandle), ICM_COMPRESS_QUERY,
                                                reinterpret_cast<DWORD_PTR>(&probe), 0),
              ICERR_OK);
    // The handle now belongs to this test, so it must be closed here, while the driver is still
    // installed.
    kx::platform::Vfw().ICClose(reinterpret_cast<HIC>(r->openHandle));
    EXPECT_EQ(c->closes, 1);
  }
  const AVICodecRecord* r = Find(list, other.fcc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags & KEL_CODEC_KEPT_OPEN, 0u);
  EXPECT_EQ(Copy(r->openHandle), 0u);
  EXPECT_EQ(Copy(r->compatible[0]), FourCC("MJPG"));
  EXPECT_EQ(Copy(r->compatible[1]), FourCC("cvid"));
  EXPECT_EQ(Copy(r->compatible[2]), 0u);
  // The other two were opened and closed under the loop's own checks, so kxK2 is the one left to
  // balance.
  ExpectClosed({&other});
}

TEST_F(VideoCodecs, OrdersByNameWithNoneLast) {
  TestCompressor zeta = Compressor("kxS1", u"zeta");
  TestCompressor dv_pal = Compressor("kxS2", u"DV PAL");  // the built-in row's name
  TestCompressor uncompressed = Compressor("DIB ", u"Another None");
  std::vector<TestCompressor*> compressors = {&zeta, &dv_pal, &uncompressed};
  InstalledCompressors installed(compressors);
  ASSERT_TRUE(installed.ok());
  // The uncompressed compressor is even kept open: dropping it must close it.
  kx::test::ProfileFile profile("[Codec]\nKeepOpen=DIB \n");
  kx::test::ScopedProfileVariable named(profile.path());

  // Records already in the list take part; names equal but for case keep their order.
  AVICodecList list;
  for (const char16_t* name : {u"Dv Omega", u"alpha", u"ALPHA"}) {
    AVICodecRecord r{};
    r.fccHandler = FourCC("kxS0");
    // Runs to the length inclusive, so the terminating null is copied too.
    for (std::size_t i = 0; i <= std::char_traits<char16_t>::length(name); ++i) r.name[i] = name[i];
    list.push_back(r);
  }
  GetAVICodecs(&list);

  // Filters out whatever else the platform lists. "Another None" is in this set but not in the
  // expected order, so the test fails if that record is not dropped.
  const std::set<std::string> ours = {"zeta", "DV PAL", "ALPHA", "alpha", "Dv Omega", "DV NTSC", "DV (24p Advanced)",
                                      "Uncompressed UYVY 422 8bit", "V210 10-bit YUV", "None", "Another None"};
  std::vector<std::string> seen;
  for (const AVICodecRecord& r : list)
    if (ours.count(kx::test::Narrow(r.name))) seen.push_back(kx::test::Narrow(r.name));
  // Case is ignored: "Dv Omega" falls between "DV NTSC" and "DV PAL", where a comparison by code
  // unit would put it after both, since 'v' is above 'V'. "alpha" and "ALPHA" compare equal and
  // stay in the order they were pushed. "None" comes after "zeta" in spite of its name.
  const std::vector<std::string> expected = {"alpha",   "ALPHA",  "DV (24p Advanced)",
                                             "DV NTSC", "Dv Omega", "DV PAL",
                                             "DV PAL",  "Uncompressed UYVY 422 8bit", "V210 10-bit YUV",
                                             "zeta",    "None"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Copy(list.back().fccHandler), FourCC("DIB "));
  // The installed "DIB " compressor and the built-in row share a FOURCC, and one record remains.
  // The "None" at the end of the expected names shows that it is the built-in one.
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const AVICodecRecord& r) { return r.fccHandler == FourCC("DIB "); }), 1);
  // The installed "DV PAL" comes before the built-in row of that name.
  auto pal = std::find_if(list.begin(), list.end(), [](const AVICodecRecord& r) { return kx::test::Narrow(r.name) == "DV PAL"; });
  ASSERT_NE(pal, list.end());
  EXPECT_EQ(Copy(pal->fccHandler), dv_pal.fcc);
  EXPECT_EQ(Copy((pal + 1)->fccHandler), FourCC("pvsd"));
  // Includes the dropped "DIB " compressor. With no record to carry its handle to the caller,
  // nobody else could close it.
  ExpectClosed(compressors);
}

TEST_F(VideoCodecs, ShortMemoryListsLessAndClosesEverything) {
  TestCompressor c = Compressor("kxM1", u"Needs memory");
  InstalledCompressors installed({&c});
  ASSERT_TRUE(installed.ok());
  {
    // With 0 successes the first GlobalAlloc already fails. The block ends the override before the
    // next one starts its own count.
    kx::test::ScopedHeapFailure no_probe(0);
    const AVICodecList list = List();
    EXPECT_EQ(Find(list, c.fcc), nullptr);
    EXPECT_EQ(c.opens, 0) << "without a probe nothing is opened";
    EXPECT_EQ(list.size() >= 6 && Copy(list.back().fccHandler) == FourCC("DIB "), true) << "the built-in rows stay";
  }
  {
    kx::test::ScopedHeapFailure no_output(1);  // the probe, then no output buffer
    EXPECT_EQ(Find(List(), c.fcc), nullptr);
    // The count is a total for the test. The first block opened nothing, so this 1 is the open
    // made here, and the check at the end shows that it was closed although the probe was cut
    // short.
    EXPECT_EQ(c.opens, 1);
  }
  ExpectClosed({&c});
}

// No list, no work: no compressor is opened to be probed for it, and the next call
// lists as before.
TEST_F(VideoCodecs, NullListOpensNoCompressor) {
  TestCompressor c = Compressor("kxN1", u"Never probed");
  InstalledCompressors installed({&c});
  ASSERT_TRUE(installed.ok());
  GetAVICodecs(nullptr);
  EXPECT_EQ(c.opens, 0);
  // The same driver is listed once a real list is given, so the 0 opens above come from the null
  // list and not from a driver that could not be used.
  EXPECT_NE(Find(List(), c.fcc), nullptr);
  ExpectClosed({&c});
}

#if defined(_WIN32)
// Windows' own compressors: each one listed is one the platform reports, with its
// description, and Microsoft RLE is listed unprobed.
TEST_F(VideoCodecs, ListsThePlatformsCompressors_Windows) {
  std::set<uint32_t> platform;
  ICINFO info;
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
    HIC hic = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
    if (!hic) continue;
    // Overwrites info with the driver's own answer, so the FOURCC stored is the one the driver
    // gives for itself, which may differ from the one it was enumerated under.
    ICGetInfo(hic, &info, sizeof info);
    platform.insert(info.fccHandler);
    ICClose(hic);
  }
  const std::set<uint32_t> built_in = {FourCC("DIB "), FourCC("UYVY"), FourCC("nvsd"),
                                       FourCC("pvsd"), FourCC("2vsd"), FourCC("v210")};
  const AVICodecList list = List();
  int built_in_rows = 0;
  for (const AVICodecRecord& r : list) {
    // Rows the platform accounts for are skipped. What remains must be the built-in rows, six in
    // number.
    if (platform.count(r.fccHandler)) continue;
    EXPECT_TRUE(built_in.count(r.fccHandler)) << kx::test::Narrow(r.name);
    ++built_in_rows;
  }
  EXPECT_EQ(built_in_rows, 6);
  // Whether this compressor is installed depends on the machine, so its checks run only where the
  // platform reported it.
  if (platform.count(FourCC("MRLE"))) {
    const AVICodecRecord* rle = Find(list, FourCC("MRLE"));
    ASSERT_NE(rle, nullptr);
    EXPECT_EQ(Copy(rle->depthMask), 1);
    EXPECT_EQ(Copy(rle->outCompression), KEL_CODEC_OUTPUT_UNKNOWN);
    Qvx::SetApplicationType(static_cast<Qvx::ApplicationType>(1));
    EXPECT_EQ(Find(List(), FourCC("MRLE")), nullptr) << "left out under application type 1";
  }
}
#else
// Microsoft RLE and Cinepak are the platform's own on Windows; here test drivers
// stand in for them.
TEST_F(VideoCodecs, RleIsNotProbedAndCinepakHasItsLimits_Posix) {
  // Left at the default of accepting all four depths, so a probe would give a mask of 0x0F and the
  // output MRLE. The mask of 1 and the unknown output below can therefore not come from the
  // driver.
  TestCompressor rle = Compressor("MRLE", u"Microsoft RLE");
  TestCompressor cinepak = Compressor("cvid", u"Cinepak");
  cinepak.accepts = 0x04;
  std::vector<TestCompressor*> compressors = {&rle, &cinepak};
  InstalledCompressors installed(compressors);
  ASSERT_TRUE(installed.ok());

  AVICodecList list = List();
  const AVICodecRecord* r = Find(list, rle.fcc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Copy(r->depthMask), 1);
  EXPECT_EQ(Copy(r->outCompression), KEL_CODEC_OUTPUT_UNKNOWN);
  EXPECT_EQ(rle.probe_messages, 0);
  const AVICodecRecord* c = Find(list, cinepak.fcc);
  ASSERT_NE(c, nullptr);
  // The test driver has no way to state size limits, so these four numbers come from the listing
  // code, chosen by the FOURCC cvid.
  EXPECT_EQ(Copy(c->minWidth), 160);
  EXPECT_EQ(Copy(c->minHeight), 120);
  EXPECT_EQ(Copy(c->maxWidth), 720);
  EXPECT_EQ(Copy(c->maxHeight), 480);

  Qvx::SetApplicationType(static_cast<Qvx::ApplicationType>(1));
  // Assigning the new list leaves r and c pointing into the old one, so they must not be used
  // after this line.
  list = List();
  EXPECT_EQ(Find(list, rle.fcc), nullptr);
  EXPECT_NE(Find(list, cinepak.fcc), nullptr);
  // Covers both listings: whatever was opened for the first or the second has to be closed by now.
  ExpectClosed(compressors);
}
#endif

}  // namespace
