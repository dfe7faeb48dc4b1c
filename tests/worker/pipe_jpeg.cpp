// JPEG transfer: the frame-header patch, scanner JPEG passed on and decoded,
// and the worker's own compression. Results are decoded (and references
// encoded) with libjpeg directly, never with the worker's code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "tests/support/jpeg_decode.h"
#include "worker/device.h"
#include "worker/jpeg.h"
#include "worker/options.h"
#include "worker/records.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t be32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A synthetic page: a ramp, a block and a stripe, smooth enough for JPEG.
Bytes makePage(int width, int height, int comps) {
  Bytes px(static_cast<size_t>(width) * height * comps);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < comps; ++c) {
        int v = (x * 255) / (width > 1 ? width - 1 : 1);
        if (x > width / 4 && x < width / 2 && y > height / 4 && y < height / 2) v = 30 + 60 * c;
        if (y % 32 < 4) v = 220;
        px[(static_cast<size_t>(y) * width + x) * comps + c] = static_cast<unsigned char>(v);
      }
  return px;
}

using jpegtest::decode;
using jpegtest::Decoded;
using jpegtest::encode;
using jpegtest::meanAbsDiff;

// A pipe whose read side is drained by a thread, so callbacks never block.
struct DrainedPipe {
  int r = -1, w = -1;
  std::string got;
  std::thread th;
  DrainedPipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    r = fds[0];
    w = fds[1];
    fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK);
    th = std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t k = read(r, buf, sizeof(buf));
        if (k <= 0) break;
        got.append(buf, static_cast<size_t>(k));
      }
    });
  }
  std::string finish() {
    if (w >= 0) close(w);
    w = -1;
    th.join();
    close(r);
    r = -1;
    return got;
  }
  ~DrainedPipe() {
    if (th.joinable()) finish();
  }
};

struct Record {
  bool end;
  uint8_t status;
  Bytes data;
};

std::vector<Record> parseRecords(const std::string &s) {
  std::vector<Record> out;
  size_t i = 0;
  while (i + 4 <= s.size()) {
    uint32_t n = be32(reinterpret_cast<const unsigned char *>(s.data() + i));
    i += 4;
    if (n == 0xFFFFFFFFu) {
      out.push_back({true, static_cast<uint8_t>(s[i]), {}});
      i += 1;
      continue;
    }
    out.push_back({false, 0, Bytes(s.begin() + i, s.begin() + i + n)});
    i += n;
  }
  EXPECT_EQ(i, s.size()) << "stream does not end on a record boundary";
  return out;
}

Bytes dataRecord(const unsigned char *data, size_t n) {
  Bytes rec(4 + n);
  recordPutWord(rec.data(), static_cast<uint32_t>(n));
  std::memcpy(rec.data() + 4, data, n);
  return rec;
}

Bytes pageEnd(uint8_t status = 5) { return Bytes{0xFF, 0xFF, 0xFF, 0xFF, status}; }

// Offset of the SOF0 segment's marker in a JPEG stream.
size_t findSof0(const Bytes &j) {
  for (size_t i = 0; i + 1 < j.size(); ++i)
    if (j[i] == 0xFF && j[i + 1] == 0xC0) return i;
  return std::string::npos;
}

// The scanner's page: height 0xFFFF and width 0 in its frame header.
Bytes scannerJpeg(const Bytes &clean) {
  Bytes j = clean;
  size_t sof = findSof0(j);
  EXPECT_NE(sof, std::string::npos);
  j[sof + 5] = 0xFF;
  j[sof + 6] = 0xFF;
  j[sof + 7] = 0;
  j[sof + 8] = 0;
  return j;
}

ScanDevice makeDevice(int mode, int resolution) {
  ScanDevice dev;
  std::memset(&dev, 0, sizeof(dev));
  dev.mode = mode;
  dev.resolution = resolution;
  dev.jpegQuality = 75;
  return dev;
}

SANE_Parameters job(int ppl, int lines, int comps) {
  SANE_Parameters p{};
  p.pixels_per_line = ppl;
  p.lines = lines;
  p.bytes_per_line = ppl * comps;
  p.depth = 8;
  p.format = comps == 3 ? 1 : 0;
  return p;
}

TEST(PipeJpeg, FrameHeaderPatchSkipsSegmentsAndStuffedBytes) {
  // APP0 of 16, a stuffed FF 00 and an RST inside a segment-free stretch, a
  // DQT segment, then the frame header.
  Bytes d = {0xFF, 0xE0, 0x00, 0x10};
  d.insert(d.end(), 14, 0xC0);  // FF C0-like bytes inside APP0 must be skipped
  d.insert(d.end(), {0x12, 0xFF, 0x00, 0xFF, 0xD0});
  d.insert(d.end(), {0xFF, 0xDB, 0x00, 0x05, 0xFF, 0xC0, 0x01});
  size_t sof = d.size();
  d.insert(d.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x11, 0x00});
  ASSERT_EQ(patchFrameHeader(d.data(), d.size(), 3507, 2480), SANE_STATUS_GOOD);
  EXPECT_EQ(d[sof + 5], 0x0D);  // 3507 = 0x0DB3
  EXPECT_EQ(d[sof + 6], 0xB3);
  EXPECT_EQ(d[sof + 7], 0x09);  // 2480 = 0x09B0
  EXPECT_EQ(d[sof + 8], 0xB0);
  EXPECT_EQ(d[sof + 4], 0x08);  // precision untouched
}

TEST(PipeJpeg, FrameHeaderMissingOrCutShortIsAnIoError) {
  Bytes none = {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00, 0x12, 0x34};
  EXPECT_EQ(patchFrameHeader(none.data(), none.size(), 1, 1), SANE_STATUS_IO_ERROR);
  Bytes cut = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF};
  EXPECT_EQ(patchFrameHeader(cut.data(), cut.size(), 1, 1), SANE_STATUS_IO_ERROR);
  Bytes zeroLen = {0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xC0};
  EXPECT_EQ(patchFrameHeader(zeroLen.data(), zeroLen.size(), 1, 1), SANE_STATUS_IO_ERROR);
}

TEST(PipeJpeg, ScannerJpegPassedOnGetsJfifRecordAndTrueSize) {
  const int w = 96, h = 64;
  Bytes page = makePage(w, h, 3);
  Bytes sj = scannerJpeg(encode(page, w, h, 3, 90));
  ScanDevice dev = makeDevice(MODE_COLOR, 300);
  dev.jpegFromScanner = 1;
  SANE_Parameters jb = job(w, h, 3);
  DrainedPipe p;
  ASSERT_EQ(scannerJpegBegin(&dev), SANE_STATUS_GOOD);
  // The scanner's stream in two records, the split inside the entropy data.
  size_t cut = sj.size() / 2;
  Bytes r1 = dataRecord(sj.data(), cut);
  Bytes r2 = dataRecord(sj.data() + cut, sj.size() - cut);
  Bytes end = pageEnd();
  ASSERT_EQ(scannerJpegData(&dev, p.w, r1.data(), int(r1.size()), &jb), SANE_STATUS_GOOD);
  ASSERT_EQ(scannerJpegData(&dev, p.w, r2.data(), int(r2.size()), &jb), SANE_STATUS_GOOD);
  ASSERT_EQ(scannerJpegData(&dev, p.w, end.data(), int(end.size()), &jb), SANE_STATUS_GOOD);
  auto recs = parseRecords(p.finish());
  ASSERT_EQ(recs.size(), 4u);
  const unsigned char jfif[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                  0x00, 0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};
  ASSERT_EQ(recs[0].data.size(), 20u);
  EXPECT_EQ(0, std::memcmp(recs[0].data.data(), jfif, 20));
  ASSERT_EQ(recs[1].data.size(), cut - 2);
  EXPECT_EQ(0, std::memcmp(recs[1].data.data(), sj.data() + 2, 10));
  EXPECT_TRUE(recs[3].end);
  EXPECT_EQ(recs[3].status, 5);
  Bytes stream;
  for (int i = 0; i < 3; ++i) stream.insert(stream.end(), recs[i].data.begin(), recs[i].data.end());
  Decoded d = decode(stream);
  EXPECT_EQ(d.width, w);
  EXPECT_EQ(d.height, h);
  EXPECT_LT(meanAbsDiff(d.px, page), 4.0);
  // The next page starts over with a JFIF record of its own.
  DrainedPipe p2;
  Bytes again = dataRecord(sj.data(), sj.size());
  ASSERT_EQ(scannerJpegData(&dev, p2.w, again.data(), int(again.size()), &jb), SANE_STATUS_GOOD);
  auto recs2 = parseRecords(p2.finish());
  ASSERT_EQ(recs2.size(), 2u);
  EXPECT_EQ(recs2[0].data.size(), 20u);
  scannerJpegEnd(&dev);
}

TEST(PipeJpeg, ScannerJpegWithoutFrameHeaderFailsWithIoError) {
  ScanDevice dev = makeDevice(MODE_GRAY, 300);
  dev.jpegFromScanner = 1;
  SANE_Parameters jb = job(16, 16, 1);
  Bytes junk = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02};
  Bytes rec = dataRecord(junk.data(), junk.size());
  DrainedPipe p;
  EXPECT_EQ(scannerJpegData(&dev, p.w, rec.data(), int(rec.size()), &jb), SANE_STATUS_IO_ERROR);
}

// Scanner JPEG decoded by the worker, fed in records of the given size.
class DecodeSplit : public ::testing::TestWithParam<size_t> {};

TEST_P(DecodeSplit, ScannerJpegDecodesToOneRecordPerLine) {
  const int w = 120, h = 90;
  Bytes page = makePage(w, h, 1);
  Bytes sj = scannerJpeg(encode(page, w, h, 1, 92));
  // A 5000-byte comment right behind the frame header: libjpeg skips it,
  // and the skip runs across the following records.
  size_t sofEnd = findSof0(sj) + 2 + ((sj[findSof0(sj) + 2] << 8) | sj[findSof0(sj) + 3]);
  Bytes com = {0xFF, 0xFE, 0x13, 0x8A};  // length 5002 = 2 + 5000
  com.insert(com.end(), 5000, 0x41);
  sj.insert(sj.begin() + sofEnd, com.begin(), com.end());
  ScanDevice dev = makeDevice(MODE_GRAY, 200);
  dev.jpegFromScanner = 1;
  dev.jpegDecompress = 1;
  SANE_Parameters jb = job(w, h, 1);
  DrainedPipe p;
  ASSERT_EQ(scannerJpegBegin(&dev), SANE_STATUS_GOOD);
  size_t step = GetParam();
  // The first record holds the frame header, as the scanner's first chunk does.
  size_t first = sofEnd + 10;
  for (size_t off = 0; off < sj.size(); off += (off == 0 ? first : step)) {
    size_t n = std::min(off == 0 ? first : step, sj.size() - off);
    Bytes rec = dataRecord(sj.data() + off, n);
    ASSERT_EQ(scannerJpegData(&dev, p.w, rec.data(), int(rec.size()), &jb), SANE_STATUS_GOOD);
  }
  Bytes end = pageEnd();
  ASSERT_EQ(scannerJpegData(&dev, p.w, end.data(), int(end.size()), &jb), SANE_STATUS_GOOD);
  scannerJpegEnd(&dev);
  auto recs = parseRecords(p.finish());
  ASSERT_EQ(recs.size(), size_t(h) + 1);
  Bytes px;
  for (int i = 0; i < h; ++i) {
    ASSERT_FALSE(recs[i].end);
    ASSERT_EQ(recs[i].data.size(), size_t(w));
    px.insert(px.end(), recs[i].data.begin(), recs[i].data.end());
  }
  EXPECT_TRUE(recs[h].end);
  EXPECT_LT(meanAbsDiff(px, page), 3.0);
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, DecodeSplit, ::testing::Values(3000, 777, 100000));

// A stream the decoder refuses (12-bit samples claimed in its frame header)
// gives no lines; the page's further records are dropped, not taken for a
// new stream; its end says 9; and the next page decodes as usual. A stream
// that merely stops short ends with 9 too, while an end that already tells
// of an error keeps it.
TEST(PipeJpeg, StreamTheDecoderRefusesEndsThePageWith9AndTheNextPageDecodes) {
  const int w = 120, h = 90;
  Bytes page = makePage(w, h, 1);
  Bytes clean = encode(page, w, h, 1, 92);
  Bytes good = scannerJpeg(clean);
  Bytes bad = good;
  bad[findSof0(bad) + 4] = 12;
  ScanDevice dev = makeDevice(MODE_GRAY, 200);
  dev.jpegFromScanner = 1;
  dev.jpegDecompress = 1;
  SANE_Parameters jb = job(w, h, 1);
  ASSERT_EQ(scannerJpegBegin(&dev), SANE_STATUS_GOOD);
  auto feed = [&](const Bytes &stream, size_t upTo, uint8_t endStatus) {
    DrainedPipe p;
    for (size_t off = 0; off < upTo; off += 777) {
      Bytes rec = dataRecord(stream.data() + off, std::min<size_t>(777, upTo - off));
      EXPECT_EQ(scannerJpegData(&dev, p.w, rec.data(), int(rec.size()), &jb), SANE_STATUS_GOOD);
    }
    Bytes end = pageEnd(endStatus);
    EXPECT_EQ(scannerJpegData(&dev, p.w, end.data(), int(end.size()), &jb), SANE_STATUS_GOOD);
    return parseRecords(p.finish());
  };
  testing::internal::CaptureStderr();
  auto refused = feed(bad, bad.size(), 5);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "the library's message";
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].end);
  EXPECT_EQ(refused[0].status, 9);

  auto cut = feed(good, good.size() / 2, 5);
  ASSERT_FALSE(cut.empty());
  EXPECT_LT(cut.size(), size_t(h) + 1);
  EXPECT_TRUE(cut.back().end);
  EXPECT_EQ(cut.back().status, 9);
  auto jammed = feed(good, good.size() / 2, 6);
  ASSERT_FALSE(jammed.empty());
  EXPECT_EQ(jammed.back().status, 6);

  auto whole = feed(good, good.size(), 5);
  ASSERT_EQ(whole.size(), size_t(h) + 1);
  Bytes px;
  for (int i = 0; i < h; ++i) px.insert(px.end(), whole[i].data.begin(), whole[i].data.end());
  EXPECT_EQ(whole[h].status, 5);
  EXPECT_EQ(px, decode(clean).px);
  scannerJpegEnd(&dev);
}

// Compresses a page that arrives in records of the given line counts.
std::vector<Record> compressPage(ScanDevice &dev, const Bytes &page, int w, int h, int comps,
                                 const std::vector<int> &lineSplits, bool extraRecord,
                                 uint8_t endStatus = 5) {
  SANE_Parameters jb = job(w, h, comps);
  DrainedPipe p;
  EXPECT_EQ(jpegCompressBegin(&dev), SANE_STATUS_GOOD);
  int y = 0;
  size_t stride = size_t(w) * comps;
  for (int lines : lineSplits) {
    Bytes rec = dataRecord(page.data() + y * stride, lines * stride);
    EXPECT_EQ(jpegCompressData(&dev, p.w, rec.data(), int(rec.size()), &jb), SANE_STATUS_GOOD);
    y += lines;
  }
  if (extraRecord) {
    Bytes rec = dataRecord(page.data(), 10 * stride);
    EXPECT_EQ(jpegCompressData(&dev, p.w, rec.data(), int(rec.size()), &jb), SANE_STATUS_GOOD);
  }
  Bytes end = pageEnd(endStatus);
  EXPECT_EQ(jpegCompressData(&dev, p.w, end.data(), int(end.size()), &jb), SANE_STATUS_GOOD);
  jpegCompressEnd(&dev);
  return parseRecords(p.finish());
}

TEST(PipeJpeg, CompressionOfSplitRecordsGivesOneStreamThenPageEnd) {
  const int w = 64, h = 100;
  Bytes page = makePage(w, h, 1);
  ScanDevice dev = makeDevice(MODE_GRAY, 300);
  dev.jpegCompress = 1;
  dev.jpegQuality = 75;
  auto recs = compressPage(dev, page, w, h, 1, {30, 30, 30, 10}, true);
  ASSERT_GE(recs.size(), 2u);
  EXPECT_TRUE(recs.back().end);
  EXPECT_EQ(recs.back().status, 5);
  Bytes stream;
  for (size_t i = 0; i + 1 < recs.size(); ++i) {
    ASSERT_FALSE(recs[i].end);
    EXPECT_LE(recs[i].data.size(), 65532u);
    stream.insert(stream.end(), recs[i].data.begin(), recs[i].data.end());
  }
  // The same bytes as libjpeg itself makes with the same settings, so the
  // quality is the one asked for; the fifth record added nothing.
  EXPECT_EQ(stream, encode(page, w, h, 1, 75));
  EXPECT_NE(stream, encode(page, w, h, 1, 30));
  Decoded d = decode(stream);
  EXPECT_EQ(d.width, w);
  EXPECT_EQ(d.height, h);
}

TEST(PipeJpeg, CompressionOfColourHonoursQualityAndComponents) {
  const int w = 80, h = 48;
  Bytes page = makePage(w, h, 3);
  for (int q : {20, 90}) {
    ScanDevice dev = makeDevice(MODE_COLOR, 300);
    dev.jpegCompress = 1;
    dev.jpegQuality = q;
    auto recs = compressPage(dev, page, w, h, 3, {48}, false);
    Bytes stream;
    for (size_t i = 0; i + 1 < recs.size(); ++i)
      stream.insert(stream.end(), recs[i].data.begin(), recs[i].data.end());
    EXPECT_EQ(stream, encode(page, w, h, 3, q)) << q;
    Decoded d = decode(stream);
    EXPECT_EQ(d.comps, 3);
  }
}

TEST(PipeJpeg, LargeCompressorOutputIsCutIntoFullRecords) {
  // Noise at quality 100: a single MCU row yields more than 65532 bytes.
  const int w = 8000, h = 16;
  Bytes page(size_t(w) * h);
  uint32_t seed = 12345;
  for (auto &b : page) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  ScanDevice dev = makeDevice(MODE_GRAY, 300);
  dev.jpegCompress = 1;
  dev.jpegQuality = 100;
  auto recs = compressPage(dev, page, w, h, 1, {16}, false);
  bool sawFull = false;
  Bytes stream;
  for (size_t i = 0; i + 1 < recs.size(); ++i) {
    EXPECT_LE(recs[i].data.size(), 65532u);
    if (recs[i].data.size() == 65532u) sawFull = true;
    stream.insert(stream.end(), recs[i].data.begin(), recs[i].data.end());
  }
  EXPECT_TRUE(sawFull);
  EXPECT_EQ(stream, encode(page, w, h, 1, 100));
}

// The compressor's memory runs out while it sets up a page: libjpeg takes
// its error exit, as its own memory manager does when an allocation fails.
// The page ends with 9 instead of the process, and the next page is
// compressed as usual.
int gAllocsBeforeFailure = 0;
void *(*gLibraryAllocSmall)(j_common_ptr, int, size_t) = nullptr;

void *allocSmallThatRunsOut(j_common_ptr cinfo, int pool, size_t n) {
  if (gAllocsBeforeFailure > 0 && --gAllocsBeforeFailure == 0) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 0;
    (*cinfo->err->error_exit)(cinfo);
  }
  return gLibraryAllocSmall(cinfo, pool, n);
}

void standInMemoryManager(jpeg_compress_struct *cinfo) {
  gLibraryAllocSmall = cinfo->mem->alloc_small;
  cinfo->mem->alloc_small = allocSmallThatRunsOut;
}

TEST(PipeJpeg, CompressorOutOfMemoryEndsThePageWith9AndTheNextPageIsWhole) {
  const int w = 64, h = 48;
  Bytes page = makePage(w, h, 1);
  ScanDevice dev = makeDevice(MODE_GRAY, 300);
  dev.jpegCompress = 1;
  jpegSetCompressCreatedHook(standInMemoryManager);
  for (int failAt : {1, 3, 6}) {
    gAllocsBeforeFailure = failAt;
    testing::internal::CaptureStderr();
    auto recs = compressPage(dev, page, w, h, 1, {20, 28}, false);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "the library's message";
    ASSERT_FALSE(recs.empty());
    EXPECT_TRUE(recs.back().end);
    EXPECT_EQ(recs.back().status, 9) << failAt;
    gAllocsBeforeFailure = 0;
    auto next = compressPage(dev, page, w, h, 1, {48}, false);
    Bytes stream;
    for (size_t i = 0; i + 1 < next.size(); ++i)
      stream.insert(stream.end(), next[i].data.begin(), next[i].data.end());
    EXPECT_EQ(next.back().status, 5);
    EXPECT_EQ(stream, encode(page, w, h, 1, 75)) << failAt;
  }
  jpegSetCompressCreatedHook(nullptr);
}

// A page that ends normally short of its announced height: its JPEG, whose
// header already carries that height, is made whole with white lines. A
// page cut short by an error stays as far as it got; its status tells.
TEST(PipeJpeg, ShortPageIsFinishedWithWhiteLinesAndAnErrorEndedOneIsNot) {
  const int w = 32, h = 40;
  Bytes page = makePage(w, h, 1);
  ScanDevice dev = makeDevice(MODE_GRAY, 300);
  dev.jpegCompress = 1;
  auto streamOf = [](const std::vector<Record> &recs) {
    Bytes stream;
    for (size_t i = 0; i + 1 < recs.size(); ++i)
      stream.insert(stream.end(), recs[i].data.begin(), recs[i].data.end());
    return stream;
  };
  // 20 of 40 lines, then the page end.
  auto recs = compressPage(dev, page, w, h, 1, {20}, false);
  EXPECT_EQ(recs.back().status, 5);
  Bytes made = page;
  std::fill(made.begin() + 20 * w, made.end(), 0xFF);
  EXPECT_EQ(streamOf(recs), encode(made, w, h, 1, 75));

  auto jammed = compressPage(dev, page, w, h, 1, {20}, false, 6);
  EXPECT_EQ(jammed.back().status, 6);
  Bytes cut = streamOf(jammed);
  ASSERT_GE(cut.size(), 2u);
  EXPECT_FALSE(cut[cut.size() - 2] == 0xFF && cut.back() == 0xD9) << "no end-of-image marker";

  // A whole page afterwards is a complete, correct stream.
  EXPECT_EQ(streamOf(compressPage(dev, page, w, h, 1, {40}, false)), encode(page, w, h, 1, 75));
}

}  // namespace
