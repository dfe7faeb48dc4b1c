// The filter log: opened only for an existing regular file, the exact line
// formats of the step lines, the model filter's messages and the record dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filters/GrayToBinary.h"
#include "filters/NormalFilter.h"
#include "filters/ZelLogger.h"
#include "filters/model/SpecialFilter.h"

using namespace Zel;
using namespace Zel::Pixam;

namespace {

// mkstemp fills in the six X's and creates a file to claim a unique name. That file is removed
// again, so the returned path, the unique name plus stem, does not exist yet. Tests that need an
// existing file create it themselves.
std::string tempName(const char* stem) {
    char buf[] = "/tmp/filt_log_XXXXXX";
    int fd = mkstemp(buf);
    close(fd);
    unlink(buf);
    return std::string(buf) + stem;
}

// Reads the file into one string per line, without the newlines. A file that cannot be opened
// gives an empty vector, so callers check the size or compare whole vectors before trusting an
// index.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(f, l)) out.push_back(l);
    return out;
}

// lstat does not follow links, so a symbolic link counts as existing even if its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(Logger, AbsentFileLeavesLogOffAndCreatesNothing) {
    const std::string path = tempName(".log");
    ZelLogger log(path.c_str());
    EXPECT_FALSE(log.isOpen());
    // The constructor must not create the file as a side effect of trying to open it.
    EXPECT_FALSE(exists(path));
}

TEST(Logger, ExistingFileIsTruncatedAndGetsOneLinePerWrite) {
    const std::string path = tempName(".log");
    { std::ofstream(path) << "old content\nmore\n"; }
    {
        ZelLogger log(path.c_str());
        ASSERT_TRUE(log.isOpen());
        // The old content goes when the log is opened, before any write.
        EXPECT_TRUE(lines(path).empty());
        // The name has 12 characters and is right-aligned in 30, which gives the 18 leading spaces
        // expected below.
        log.write("%30s.IP[%d] return %d", "GrayToBinary", 3, 0);
        log.write("x%s", std::string(3000, 'a').c_str());  // cut to 2047 characters
        // Read while the logger is still open: a finished write must already be in the file, not
        // held in a buffer until the logger closes.
        EXPECT_EQ(lines(path)[0], std::string(18, ' ') + "GrayToBinary.IP[3] return 0");
    }
    const std::vector<std::string> l = lines(path);
    ASSERT_EQ(l.size(), 2u);
    // The message is 3001 characters before the cut. 2047 does not count the newline, which is
    // still written after a cut line.
    EXPECT_EQ(l[1].size(), 2047u);
    unlink(path.c_str());
}

TEST(Logger, SymbolicLinksAndNonRegularFilesAreNotOpened) {
    const std::string target = tempName(".target");
    const std::string link = tempName(".link");
    { std::ofstream(target) << "precious\n"; }
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    {
        ZelLogger log(link.c_str());
        EXPECT_FALSE(log.isOpen());
    }
    // Opening truncates, so a logger that followed the link would have emptied the target.
    EXPECT_EQ(lines(target), std::vector<std::string>{"precious"});
    const std::string fifo = tempName(".fifo");
    // A blocking open for writing on a FIFO waits for a reader. None exists here, so a logger that
    // opened first and checked the file type later could hang the test.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    {
        ZelLogger log(fifo.c_str());
        EXPECT_FALSE(log.isOpen());
    }
    ZelLogger dir("/tmp");
    EXPECT_FALSE(dir.isOpen());
    // unlink on the link removes the link itself; the target is removed by its own entry in the
    // list.
    for (const std::string& p : {target, link, fifo}) unlink(p.c_str());
}

TEST(Dumps, ImageInfoLines) {
    const std::string path = tempName(".log");
    { std::ofstream(path) << ""; }
    {
        ZelLogger log(path.c_str());
        ASSERT_TRUE(log.isOpen());
        // Value-initialised, so the fields not set below, such as lYpos and ulRGBOrder, are
        // printed as 0.
        IMAGEINFO i{};
        i.lXpos = -1;  // printed as its low 32 bits, unsigned
        i.lWidth = 2481;
        i.lHeight = 3507;
        i.lSync = 2481;
        // The ul suffix makes the product unsigned long: 2481 x 3507 = 8700867.
        i.tImageSize = 2481ul * 3507;
        i.lBps = 8;
        i.lSpp = 1;
        i.lXResolution = i.lYResolution = 300;
        DumpImageInfoTo(log, &i);
    }
    // Values are right-aligned to end in the same column. The record's size field and its pixel
    // pointer get no line. Comparing the whole vector also catches an added, missing or reordered
    // line.
    const std::vector<std::string> want = {"<IMAGEINFO>",
                                           "    .lXpos         4294967295",
                                           "    .lYpos                  0",
                                           "    .lWidth              2481",
                                           "    .lHeight             3507",
                                           "    .lSync               2481",
                                           "    .tImageSize       8700867",
                                           "    .lBps                   8",
                                           "    .lSpp                   1",
                                           "    .ulRGBOrder             0",
                                           "    .lXResolution         300",
                                           "    .lYResolution         300",
                                           "</IMAGEINFO>"};
    EXPECT_EQ(lines(path), want);
    unlink(path.c_str());
}

TEST(Dumps, NormalFilterInfoWithOnlyInverseHasFifteenLinesBetweenTags) {
    const std::string path = tempName(".log");
    { std::ofstream(path) << ""; }
    {
        ZelLogger log(path.c_str());
        // With the sub-record pointers null, each takes a single line showing 0 instead of a
        // nested block, which keeps the count at 15.
        NORMALFILTERINFO n{};
        n.ulSize = 112;
        n.bInverse = 1;
        DumpNormalFilterInfoTo(log, &n);
    }
    const std::vector<std::string> l = lines(path);
    ASSERT_EQ(l.size(), 17u);
    EXPECT_EQ(l[0], "<NORMALFILTERINFO>");
    EXPECT_EQ(l[1], "\t.ulSize                          112");
    EXPECT_EQ(l[3], "\t.pDetectColorOrGrayInfo            0");
    EXPECT_EQ(l[14], "\t.bInverse                          1");
    // This line is padded with two tabs after the name where its neighbours use spaces only, so
    // the exact characters matter.
    EXPECT_EQ(l[15], "\t.pBlankPageInfo\t\t               0");
    EXPECT_EQ(l[16], "</NORMALFILTERINFO>");
    unlink(path.c_str());
}

TEST(Dumps, SubRecordsAndFourPointRecordAreTagged) {
    const std::string path = tempName(".log");
    { std::ofstream(path) << ""; }
    {
        ZelLogger log(path.c_str());
        // The initialiser gives size 32, method 8, brightness 128 and contrast 128, in field
        // order.
        GRAYTOBINARYINFO g{32, 8, 128, 128};
        NORMALFILTERINFO n{};
        n.ulSize = 112;
        n.pGrayToBinaryInfo = &g;
        DumpNormalFilterInfoTo(log, &n);
        VK3300M::DETECT4POINTSINFO d{};
        d.ulSize = 168;
        d.rectDoc[0] = 1;  // left
        d.rectDoc[1] = 2;  // top
        d.rectDoc[2] = 3;  // right
        d.rectDoc[3] = 4;  // bottom
        // The two zeros are the reserved words; the last member links the four-point record, which
        // is then dumped inside this one.
        VK3300M::SPECIALFILTERINFO s{32, 0, 0, &d};
        DumpSpecialFilterInfoTo(log, &s);
    }
    const std::vector<std::string> l = lines(path);
    // Matches complete lines, so a difference in padding fails the test just as a wrong value
    // does.
    auto has = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    EXPECT_TRUE(has("\t    .Method                            8"));
    EXPECT_TRUE(has("\t    .ulBrightness                    128"));
    EXPECT_TRUE(has("<SPECIALFILTER>"));
    // top, right, bottom, left
    EXPECT_TRUE(has("\t    .rectDoc                           2,          3,          4,          1"));
    EXPECT_TRUE(has("\t    .lRightMargin                      0"));
    // Both dumps go to the same log one after the other, so the closing tag of the second must be
    // the last line.
    EXPECT_EQ(l.back(), "</SPECIALFILTER>");
    unlink(path.c_str());
}

TEST(Dumps, DuplexRecordDumpsBothSidesInOrder) {
    const std::string path = tempName(".log");
    { std::ofstream(path) << ""; }
    {
        ZelLogger log(path.c_str());
        VK3300M::FILTERDUPLEXINFO d{};
        d.ulSize = 512;
        d.NormalFilterInfo[0].ulSize = d.NormalFilterInfo[1].ulSize = 112;
        // Set on the second side only, so that the two otherwise equal side dumps can be told
        // apart.
        d.NormalFilterInfo[1].bAutoSize = 1;
        d.SpecialFilterInfo[0].ulSize = d.SpecialFilterInfo[1].ulSize = 32;
        d.bPutImageOnSide = 1;  // not printed
        DumpFilterDuplexInfoTo(log, &d);
    }
    const std::vector<std::string> l = lines(path);
    // 2 + 2 x 13 (descriptions) + 2 x 17 (sides) + 2 x 4 (special) + 1
    ASSERT_EQ(l.size(), 71u);
    EXPECT_EQ(l[0], "<FILTERDUPLEXINFO>");
    EXPECT_EQ(l[1], "\t.ulSize                          512");
    EXPECT_EQ(l[28], "<NORMALFILTERINFO>");
    EXPECT_EQ(l[45], "<NORMALFILTERINFO>");
    // bAutoSize is the ninth field line after a side's opening tag: 1 for the second side here, 0
    // for the first side below.
    EXPECT_EQ(l[45 + 9], "\t.bAutoSize" + std::string(16 + 9, ' ') + "1");
    EXPECT_EQ(l[28 + 9], "\t.bAutoSize" + std::string(16 + 9, ' ') + "0");
    EXPECT_EQ(l[62], "<SPECIALFILTER>");
    EXPECT_EQ(l[66], "<SPECIALFILTER>");
    EXPECT_EQ(l[70], "</FILTERDUPLEXINFO>");
    unlink(path.c_str());
}

// The process logger: set up once per process. This program opens it on a
// file of its own (the default file must not exist, else the process already
// logs there and the test is skipped).
TEST(ProcessLog, StepLinesAndModelMessagesReachTheLog) {
    if (IsLogOpen()) GTEST_SKIP() << "/tmp/Pixam.log exists: the process already logs there";
    const std::string path = tempName(".log");
    { std::ofstream(path) << "stale\n"; }
    OpenLog(path.c_str());
    ASSERT_TRUE(IsLogOpen());
    OpenLog("/nonexistent/other.log");  // a second call changes nothing
    ASSERT_TRUE(IsLogOpen());

    CIPHolder holder;
    // The holder takes ownership of the step through the unique_ptr.
    holder.setFilter(std::unique_ptr<CIPBase>(new CGrayToBinary), kModeBand);
    CImg gray, empty;
    gray.createImage(8, 2, 8, 1, 0, 300, 300);
    GRAYTOBINARYINFO g2b{32, 0, 128, 128};
    // The last argument is the number shown in brackets in the step line, here IP[3].
    EXPECT_EQ(CNormalFilter::execute(holder, gray, &g2b, 3), RTN_OK);
    // A failing step is logged too, with its code: RTN_ERR appears as 4.
    EXPECT_EQ(CNormalFilter::execute(holder, empty, nullptr, 7), RTN_ERR);

    VK3300M::CSpecialFilter f;
    EXPECT_EQ(f.setInfo(empty, nullptr), RTN_PAR);
    VK3300M::FILTERSIMPLEXINFO rec{};
    rec.ulSize = 361;
    EXPECT_EQ(f.setInfo(empty, &rec), RTN_PAR);
    rec.ulSize = 360;
    rec.NormalFilterInfo.ulSize = 112;
    // The result is not checked because only the dump matters here.
    f.setInfo(empty, &rec);  // dumps the record and the image

    const std::vector<std::string> l = lines(path);
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], std::string(18, ' ') + "GrayToBinary.IP[3] return 0");
    EXPECT_EQ(l[1], std::string(18, ' ') + "GrayToBinary.IP[7] return 4");
    EXPECT_EQ(l[2], "CSpecialFilter::setInfo return RTN_PAR. (lpInfo == 0)");
    // The trailing space belongs to the message. The next line already belongs to the accepted
    // size 360, so the record of size 361 was refused without a dump.
    EXPECT_EQ(l[3], "CSpecialFilter::setInfo return RTN_PAR. (pFilterDuplexInfo ulSize is error) ");
    EXPECT_EQ(l[4], "<FILTERSIMPLEXINFO>");
    EXPECT_EQ(l[5], "\t.ulSize                          360");
    // Two descriptions come from the record and the third from the image passed along with it.
    EXPECT_EQ(std::count(l.begin(), l.end(), std::string("<IMAGEINFO>")), 3);
    EXPECT_EQ(std::count(l.begin(), l.end(), std::string("</SPECIALFILTER>")), 1);

    // The image dump writes only while the log is on; names are numbered.
    CImg img;
    img.createImage(8, 1, 8, 1, 0);
    const std::string prefix = tempName("_img");
    DumpImageFile(img, prefix.c_str());
    // The file name is the prefix, a three-digit number starting at 000, and the suffix .zel.
    EXPECT_TRUE(exists(prefix + "000.zel"));
    unlink((prefix + "000.zel").c_str());
    unlink(path.c_str());
}
