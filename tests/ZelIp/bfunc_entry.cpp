// The flat binarizer entry points: record forms, binarizer lifetime, the
// last error, refused strips, GetAdaptRegionThreshold, ResetBFuncInfo and
// BinarizeLine.
#include <gtest/gtest.h>

#include <cstring>

#include "ZelIp/CImgInf.h"
#include "ZelIp/cbfunc_adaptregion/CBFuncAdaptRegion.h"
#include "tests/ZelIp/bfunc_support.h"

namespace {

using bfunc_test::Info;
using bfunc_test::Owned;
using bfunc_test::Rec;
using Zel::BYTE;

TEST(AdaptRegionThreshold, TwoRoundedPiecesOverTheWholeRange)
{
    // round(35 + 97 i / 128) up to 128, round(132 + 113 (i - 128) / 127) after.
    struct Case {
        // Brightness 64 gives 35 + 48.5 = 83.5 and expects 84, so a half rounds up. 127 and 128
        // sit on the two sides of the join, and values outside 0..255 return -1.
        int brightness, threshold;
    } cases[] = {{0, 35},   {1, 36},    {64, 84},   {127, 131}, {128, 132}, {129, 133},
                 {200, 196}, {254, 244}, {255, 245}, {256, -1},  {-1, -1},   {1000, -1}};
    for (const Case& c : cases) {
        // A nonzero error is planted first, so the 0 read back shows that the call cleared it, for
        // the refused brightness values as well.
        IpSetLastError(3);
        EXPECT_EQ(GetAdaptRegionThreshold(c.brightness), c.threshold) << c.brightness;
        EXPECT_EQ(IpGetLastError(), 0);
    }
    // Walking the whole range also covers the join of the two pieces: 131 at 127 to 132 at 128 is
    // still a step of 1.
    int previous = GetAdaptRegionThreshold(0);
    for (int i = 1; i <= 255; ++i) {
        const int t = GetAdaptRegionThreshold(i);
        EXPECT_GE(t, previous) << i;
        EXPECT_LE(t - previous, 1) << i;  // slopes below 1: steps of 0 or 1
        previous = t;
    }
}

TEST(BinarizeRecord, FullFormMakesTheBinarizerOnceAndDeleteReleasesIt)
{
    BYTE src[4] = {0, 255, 0, 255};
    BYTE dst[4] = {0};
    ZELIMAGEINFO s = Rec(src, 4, 4, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 4, 1, 1, 1);
    BFUNCINFO info = Info(0, 128);
    IpSetLastError(9);
    ASSERT_EQ(Binarize(&d, &s, &info), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    CBFunc* made = info.pBFunc;
    ASSERT_NE(made, nullptr);
    // Pixels 0 255 0 255 against 128 give 1010 in the high half of the byte; the low half keeps
    // the zeros that dst started with.
    EXPECT_EQ(dst[0], 0xA0);
    ASSERT_EQ(Binarize(&d, &s, &info), 0);
    // The second strip must find the pointer stored in the record and reuse it. A new binarizer
    // per call would lose what a method carries from strip to strip, such as the error diffusion's
    // row.
    EXPECT_EQ(info.pBFunc, made);
    DeleteBFunc(&info);
    EXPECT_EQ(info.pBFunc, nullptr);
    DeleteBFunc(&info);  // nothing left to delete
}

TEST(BinarizeRecord, CreateBFuncMakesTheClassOfTheMethod)
{
    // The range takes in 7 and 9, which have no class: for them CreateBFunc returns null and the
    // record's pointer is null too.
    for (Zel::DWORD m = 0; m <= 9; ++m) {
        BFUNCINFO info = Info(m, 128);
        CBFunc* f = CreateBFunc(&info);
        EXPECT_EQ(info.pBFunc, f);
        EXPECT_EQ(CreateBFunc(&info), f);  // kept once made
        switch (m) {
        case 1: EXPECT_NE(dynamic_cast<CBFuncED*>(f), nullptr); break;
        case 2: EXPECT_NE(dynamic_cast<CBFuncASC*>(f), nullptr); break;
        case 3: EXPECT_NE(dynamic_cast<CBFuncLineAE*>(f), nullptr); break;
        case 4: EXPECT_NE(dynamic_cast<CBFuncToMonoChrome*>(f), nullptr); break;
        case 5: EXPECT_NE(dynamic_cast<CBFuncMedian*>(f), nullptr); break;
        case 6: EXPECT_NE(dynamic_cast<CBFuncTervan*>(f), nullptr); break;
        case 8: EXPECT_NE(dynamic_cast<CBFuncAdaptRegion*>(f), nullptr); break;
        case 7:
        case 9: EXPECT_EQ(f, nullptr); break;
        default: EXPECT_NE(f, nullptr); break;
        }
        if (f != nullptr) {
            EXPECT_EQ(f->Threshold(), 128);
            EXPECT_EQ(f->LinesDone(), 0);
        }
        // The record is not held by an Owned here, so it has to be released by hand on every pass,
        // the null ones included.
        DeleteBFunc(&info);
    }
}

TEST(BinarizeRecord, UnknownSizesAndMethodsAreRefused)
{
    BYTE src[4] = {0};
    BYTE dst[4] = {0};
    ZELIMAGEINFO s = Rec(src, 4, 4, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 4, 1, 1, 1);
    BFUNCINFO info = Info(0, 128);
    // The accepted sizes are exactly 28 and 40 bytes. 27 and 41 lie just outside them and 32 lies
    // between, so neither a range check nor a minimum size would pass.
    for (Zel::DWORD size : {0u, 27u, 32u, 41u, 104u}) {
        info.ulSize = size;
        EXPECT_EQ(Binarize(&d, &s, &info), -1) << size;
    }
    EXPECT_EQ(Binarize(&d, &s, nullptr), -1);
    for (Zel::DWORD m : {7u, 9u, 100u}) {
        BFUNCINFO full = Info(m, 128);
        EXPECT_EQ(Binarize(&d, &s, &full), -1) << m;
        EXPECT_EQ(full.pBFunc, nullptr);
    }
    BFUNCINFO old = Info(7, 128);
    // The same unknown method must also be refused through the 28-byte form, which takes shared
    // binarizers instead of making its own.
    old.ulSize = 28;
    EXPECT_EQ(Binarize(&d, &s, &old), -1);
}

TEST(BinarizeRecord, OldFormUsesTheSharedBinarizersAndStaysInItsBytes)
{
    // A 28-byte record followed by bytes that are not the caller's record.
    alignas(8) unsigned char store[40];
    // The fill pattern makes a stray write visible: the bytes from 28 on must still be 0xEE after
    // each call.
    std::memset(store, 0xEE, sizeof(store));
    BFUNCINFO* info = reinterpret_cast<BFUNCINFO*>(store);
    info->ulSize = 28;
    info->Method = 0;
    info->nFirstThreshold = 128;
    // 5 is a decoy: with nLines 0 the strip has to use nFirstThreshold, and the 128 it used is
    // then written back over the 5.
    info->nNextThreshold = 5;
    info->nLines = 0;
    BYTE src[2 * 4] = {0, 0, 255, 255, 255, 0, 0, 255};
    BYTE dst[2 * 4] = {0};
    ZELIMAGEINFO s = Rec(src, 4, 4, 2, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 4, 2, 1, 1);
    ASSERT_EQ(Binarize(&d, &s, info), 0);
    EXPECT_EQ(dst[0], 0xC0);
    EXPECT_EQ(dst[4], 0x60);
    EXPECT_EQ(info->nLines, 2);
    EXPECT_EQ(info->nNextThreshold, 128);
    // A full record is 40 bytes long, so a call that mistook this one for the full form could
    // write here.
    for (int i = 28; i < 40; ++i)
        EXPECT_EQ(store[i], 0xEE) << i;

    // Both images missing: the record is reset, within its 28 bytes.
    info->Method = 5;
    ASSERT_EQ(Binarize(nullptr, nullptr, info), 0);
    EXPECT_EQ(info->ulSize, 28u);
    EXPECT_EQ(info->Method, 0u);
    EXPECT_EQ(info->nLines, 0);
    EXPECT_EQ(info->nFirstThreshold, 128);
    EXPECT_EQ(info->nNextThreshold, 128);
    for (int i = 28; i < 40; ++i)
        EXPECT_EQ(store[i], 0xEE) << i;
}

TEST(BinarizeRecord, ResetNeverWritesPastTheRecord)
{
    alignas(8) unsigned char store[48];
    std::memset(store, 0xEE, sizeof(store));
    BFUNCINFO* info = reinterpret_cast<BFUNCINFO*>(store);
    // The claimed size is far larger than the structure. The reset has to stop at the 40 bytes it
    // knows, not clear as many bytes as ulSize says.
    info->ulSize = 1000;
    ResetBFuncInfo(info);
    EXPECT_EQ(info->Method, 0u);
    // Before the call the pointer held 0xEE bytes, so the reset may only overwrite it; deleting
    // through it would follow a wild address.
    EXPECT_EQ(info->pBFunc, nullptr);
    EXPECT_EQ(info->nFirstThreshold, 128);
    for (int i = 40; i < 48; ++i)
        EXPECT_EQ(store[i], 0xEE);
}

TEST(BinarizeStrip, StripsThatDoNotFitTheirBuffersAreRefusedUntouched)
{
    BYTE src[4 * 8];
    std::memset(src, 0, sizeof(src));
    BYTE dst[4 * 1];
    // Rec derives tImageSize from stride times height, so a row can break a single rule. In the
    // second row 16 pixels need 2 bytes of 1-bit output, but the destination stride is 1.
    struct Case {
        const char* what;
        ZELIMAGEINFO s, d;
    } cases[] = {
        {"destination one line short", Rec(src, 8, 8, 4, 8, 1), Rec(dst, 8, 1, 3, 1, 1)},
        {"destination line too narrow", Rec(src, 16, 16, 2, 8, 1), Rec(dst, 16, 1, 4, 1, 1)},
        {"source not 8-bit", Rec(src, 8, 1, 4, 1, 1), Rec(dst, 8, 1, 4, 1, 1)},
        {"destination not 1-bit", Rec(src, 8, 8, 1, 8, 1), Rec(src, 8, 8, 1, 8, 1)},
        {"colour source for gray", Rec(src, 2, 8, 4, 8, 3), Rec(dst, 2, 1, 4, 1, 1)},
        {"source line shorter than width", Rec(src, 9, 8, 3, 8, 1), Rec(dst, 9, 2, 2, 1, 1)},
        {"no pixels", Rec(nullptr, 8, 8, 4, 8, 1), Rec(dst, 8, 1, 4, 1, 1)},
    };
    // This equals the 8 x 4 that Rec computed: the source holds all four lines and the destination
    // alone is short.
    cases[0].s.tImageSize = 32;
    ZELIMAGEINFO past = Rec(src, 8, 8, 4, 8, 1);
    past.lYpos = 1;  // lines 1..4 of a 4-line buffer
    for (Case& c : cases) {
        for (Zel::DWORD method : {0u, 1u, 5u, 8u}) {
            std::memset(dst, 0x5A, sizeof(dst));
            Owned o(Info(method, 128));
            // A count of 3 stands for a page already begun, so a refusal that reset or advanced
            // the count would show.
            o.info.nLines = 3;
            EXPECT_EQ(Binarize(&c.d, &c.s, &o.info), -1) << c.what << ", method " << method;
            EXPECT_EQ(o.info.nLines, 3);
            for (BYTE b : dst)
                EXPECT_EQ(b, 0x5A) << c.what;
        }
    }
    ZELIMAGEINFO d = Rec(dst, 8, 1, 4, 1, 1);
    Owned o(Info(0, 128));
    EXPECT_EQ(Binarize(&d, &past, &o.info), -1);
    // One missing image is an error, unlike two missing images, which ask for a reset of the
    // record.
    EXPECT_EQ(Binarize(&d, nullptr, &o.info), -1);
}

TEST(BinarizeStrip, EmptyStripDoesNothingAndSucceeds)
{
    BYTE dst[1] = {0x77};
    // A null buffer is accepted here because there are no lines to read; with a height of 4 the
    // same null is refused.
    ZELIMAGEINFO s = Rec(nullptr, 8, 8, 0, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 8, 1, 0, 1, 1);
    Owned o(Info(1, 128));
    EXPECT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(dst[0], 0x77);
    EXPECT_EQ(o.info.nLines, 0);
    // Geometry an empty strip never uses is not trusted for buffer sizes.
    ZELIMAGEINFO wild = Rec(nullptr, Zel::LONG(1) << 60, Zel::LONG(1) << 61, 0, 8, 1);
    ZELIMAGEINFO wildDst = Rec(nullptr, Zel::LONG(1) << 60, Zel::LONG(1) << 61, 0, 1, 1);
    for (Zel::DWORD method : {0u, 1u, 4u, 6u}) {
        Owned w(Info(method, 128));
        // Methods 4 and 6 need three samples per pixel, so this one-sample source is refused even
        // with no lines. Methods 0 and 1 accept the format and have nothing to do.
        EXPECT_EQ(Binarize(&wildDst, &wild, &w.info), method == 4 || method == 6 ? -1 : 0) << method;
    }
}

TEST(BinarizeLineEntry, OneLineThroughTheSharedBinarizer)
{
    BYTE src[4] = {0, 200, 0, 200};
    BYTE dst[1] = {0};
    ZELIMAGEINFO s = Rec(src, 4, 4, 1, 8, 1);
    ZELIMAGEINFO d = Rec(dst, 4, 1, 1, 1, 1);
    BFUNCINFO info = Info(0, 128);
    EXPECT_EQ(BinarizeLine(&d, &s, &info), 0);
    EXPECT_EQ(dst[0] & 0xF0, 0xA0);
    info.Method = 8;
    // Binarize runs method 8, but the single-line entry refuses it.
    EXPECT_EQ(BinarizeLine(&d, &s, &info), -1);
    info.Method = 1;
    info.ulSize = 28;
    // The 28-byte form is likewise valid for Binarize and refused here.
    EXPECT_EQ(BinarizeLine(&d, &s, &info), -1);
    info.ulSize = 40;
    // A line wider than the shared error diffusion's 200-pixel rows.
    std::vector<BYTE> wide(500, 100);
    // 500 pixels need 62.5 bytes, rounded up to 63.
    std::vector<BYTE> out(63, 0);
    ZELIMAGEINFO ws = Rec(wide.data(), 500, 500, 1, 8, 1);
    ZELIMAGEINFO wd = Rec(out.data(), 500, 63, 1, 1, 1);
    EXPECT_EQ(BinarizeLine(&wd, &ws, &info), 0);
    // The shared binarizer is never stored in the caller's record, so this test has nothing to
    // delete and needs no Owned.
    EXPECT_EQ(info.pBFunc, nullptr);
    // Median on a wide line: its 400-byte start-up window must grow.
    info.Method = 5;
    EXPECT_EQ(BinarizeLine(&wd, &ws, &info), 0);
}

TEST(AdaptRegionMethod, RunsThroughTheBaseAndKeepsTheCount)
{
    // Method 8 leaves the line count and writes back the first threshold;
    // what it does to the pixels and the last error is its own.
    std::vector<BYTE> src(16 * 16, 128);
    std::vector<BYTE> dst(4 * 16, 0);
    ZELIMAGEINFO s = Rec(src.data(), 16, 16, 16, 8, 1);
    ZELIMAGEINFO d = Rec(dst.data(), 16, 4, 16, 1, 1);
    // The first threshold comes out as 132 while nNextThreshold starts at 128, so the 132 checked
    // below can only have been written by the call.
    Owned o(Info(8, GetAdaptRegionThreshold(128), 128));
    EXPECT_EQ(Binarize(&d, &s, &o.info), 0);
    EXPECT_EQ(o.info.nLines, 0);
    EXPECT_EQ(o.info.nNextThreshold, 132);
}

}  // namespace
