// GPS processing settings: the settings-file lines, the numbers line, Copy
// and the "GBDC" record.
#include <gtest/gtest.h>

#include "common/CommaLocale.h"
#include "common/TestDirs.h"
#include "foundation/Config.h"
#include "foundation/MemStream.h"
#include "platform/vcl/Classes.h"
#include "seedlog/GPSBinDataCfg.h"

namespace {

// AddTo fills a list that dies with this call, so the text of every line is copied into strings
// that outlive it.
std::vector<std::string> Lines(CGPSBinDataCfg& cfg)
{
    TStringList list;
    cfg.AddTo(&list);
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i].c_str());
    return out;
}

// Numbers are compared for exact equality, so a value that loses digits on its way through text or
// the record shows up. The section name and the three folders are not compared; tests that care
// about folders check them separately.
void ExpectSame(const CGPSBinDataCfg& a, const CGPSBinDataCfg& b)
{
    EXPECT_EQ(a.GFSeedDelay, b.GFSeedDelay);
    EXPECT_EQ(a.SeedDelay2, b.SeedDelay2);
    EXPECT_EQ(a.MaxDOP, b.MaxDOP);
    EXPECT_EQ(a.MinSpeed, b.MinSpeed);
    EXPECT_EQ(a.GMTime, b.GMTime);
    EXPECT_EQ(a.MaxTrkP2PTime, b.MaxTrkP2PTime);
    EXPECT_EQ(a.ComprimirTrack, b.ComprimirTrack);
    EXPECT_EQ(a.MaxDeltaV, b.MaxDeltaV);
    EXPECT_EQ(a.MaxDeltaH, b.MaxDeltaH);
    EXPECT_EQ(a.MaxDeltaDir, b.MaxDeltaDir);
    EXPECT_TRUE(a.CS2CS.GetSource()->IsEqual(b.CS2CS.GetSource()));
    EXPECT_TRUE(a.CS2CS.GetTarget()->IsEqual(b.CS2CS.GetTarget()));
}

} // namespace

TEST(GpsSettings, SevenDefaultLinesInAnyLocale)
{
    // Neighbouring literals with no comma between them join, so these nine literals make seven
    // lines: section name, source projection, target projection, numbers, three folders.
    const std::vector<std::string> expected = {
        "GBDMap",
        "7,4,\"WGS84.\",{13,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"},0.00000000000,0.00000000000,"
        "1.00000000000,1.00000000000,[]",
        "5,4,\"UTM Argentina.\",{13,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"},500000.00000000000,"
        "10000000.00000000000,0.99960000000,1.00000000000,[20,0]",
        "9,5,15.0,1.0,-3,16,0,10.0,10.0,2.0",
        "",
        "",
        ""};
    CGPSBinDataCfg cfg;
    cfg.SetSection("GBDMap");
    EXPECT_EQ(Lines(cfg), expected);
    // Declared after the first check so that only the second runs under it. Commas also separate
    // the fields, so 15.0 written as 15,0 would turn one field into two.
    CommaLocale comma;
    EXPECT_EQ(Lines(cfg), expected);

    // Read back through a registered list: the same object field by field.
    TStringList list;
    cfg.AddTo(&list);
    CGPSBinDataCfg other;
    other.SetSection("GBDMap");
    // Moved off the defaults first, so that the comparison below proves that both the numbers line
    // and the target projection were really read.
    other.GFSeedDelay = 1;
    other.CS2CS.GetTarget()->SetUTMZone(21, true);
    int at = 0;
    ASSERT_TRUE(other.ReadFrom(&list, &at));
    ExpectSame(other, cfg);
}

TEST(GpsSettings, NumbersLine)
{
    CGPSBinDataCfg cfg;
    // The index counts from the line after the section name: 0 and 1 are the projections, 2 the
    // numbers, 3 to 5 the folders.
    ASSERT_TRUE(cfg.SetValue("40,-5,20.0,2.0,-3,30,7,8.0,5.0,7.0", 2));
    // Out-of-range values are pulled to the nearest limit and the line is still accepted: 40
    // becomes 32, -5 becomes 0, and 7 for ComprimirTrack becomes 1. GMTime keeps its sign.
    EXPECT_EQ(cfg.GFSeedDelay, 32);
    EXPECT_EQ(cfg.SeedDelay2, 0);
    EXPECT_EQ(cfg.MaxDOP, 20.0f);
    EXPECT_EQ(cfg.MinSpeed, 2.0f);
    EXPECT_EQ(cfg.GMTime, -3);
    EXPECT_EQ(cfg.MaxTrkP2PTime, 30);
    EXPECT_EQ(cfg.ComprimirTrack, 1);
    EXPECT_EQ(cfg.MaxDeltaV, 8.0);
    EXPECT_EQ(cfg.MaxDeltaH, 5.0);
    EXPECT_EQ(cfg.MaxDeltaDir, 7.0);

    // Lines that must change nothing.
    const char* bad[] = {"1,2,3.0,4.0,5,6,1,8.0,9.0",        // nine values
                         "1,2,3.0,4.0,5,6,1,8.0,9.0,",       // a tenth missing
                         "1;2;3.0;4.0;5;6;1;8.0;9.0;1.0",    // other separators
                         "1,2,3,0,4.0,5,6,1,8.0,9.0",        // decimal comma
                         "",
                         "x,2,3.0,4.0,5,6,1,8.0,9.0,1.0"};
    for (const char* line : bad) {
        // A fresh object for each line, so that one line's effect cannot hide in the next check.
        CGPSBinDataCfg c;
        EXPECT_FALSE(c.SetValue(line, 2)) << line;
        // A refused line must leave no half-applied values: the first one has nine good numbers
        // before it runs out. The decimal comma line does have ten fields, but 4.0 lands in the
        // fifth place, where GMTime wants a whole number.
        ExpectSame(c, CGPSBinDataCfg());
    }
    // Huge integers saturate instead of overflowing; blanks before numbers pass.
    CGPSBinDataCfg big;
    // The first value does not fit even 64 bits, and the fifth fits 64 but not 32. After
    // saturating, the first is still held to 32, while GMTime has no such limit and stays at
    // INT32_MIN.
    ASSERT_TRUE(big.SetValue(" 99999999999999999999, 3, 1e3, 0.5,-99999999999,16,0,1,2,3", 2));
    EXPECT_EQ(big.GFSeedDelay, 32);
    EXPECT_EQ(big.SeedDelay2, 3);
    EXPECT_EQ(big.MaxDOP, 1000.0f);
    EXPECT_EQ(big.GMTime, INT32_MIN);
    CommaLocale comma;
    CGPSBinDataCfg c2;
    // The fractions matter here: a parser that follows the locale would stop at the point and read
    // 15 instead of 15.5.
    ASSERT_TRUE(c2.SetValue("9,5,15.5,1.0,-3,16,0,10.0,10.0,2.5", 2));
    EXPECT_EQ(c2.MaxDOP, 15.5f);
    EXPECT_EQ(c2.MaxDeltaDir, 2.5);
}

TEST(GpsSettings, FoldersAndEmptyLines)
{
    CGPSBinDataCfg cfg;
    EXPECT_TRUE(cfg.SetValue("C:\\logs\\", 3));
    EXPECT_EQ(cfg.GBDPath, "C:\\logs\\");
    // An empty folder line is refused and the folder already set survives, so reading a file with
    // blank folder lines does not clear it.
    EXPECT_FALSE(cfg.SetValue("", 3));
    EXPECT_EQ(cfg.GBDPath, "C:\\logs\\");
    // Index 6 is one past the last folder: setting it fails and getting it gives empty text.
    EXPECT_FALSE(cfg.SetValue("x", 6));
    EXPECT_EQ(cfg.GetValue(6), "");

    CGPSBinDataCfg other;
    other.GBDPath = "a";
    other.TrkPath = "b";
    other.WayPointPath = "c";
    other.MaxTrkP2PTime = 99;
    // Copy takes the processing values but leaves all three folders of the destination alone. Each
    // folder of the source is filled, so a copied one would show.
    cfg.Copy(other);
    EXPECT_EQ(cfg.MaxTrkP2PTime, 99);
    EXPECT_EQ(cfg.GBDPath, "C:\\logs\\");
    EXPECT_EQ(cfg.TrkPath, "");
    EXPECT_EQ(cfg.WayPointPath, "");
}

TEST(GpsSettings, GbdcRecord)
{
    CGPSBinDataCfg a;
    // SetValue would have cut 40 to 32.
    a.GFSeedDelay = 40;  // the record keeps stored values as they are
    a.SeedDelay2 = 7;
    a.MaxDOP = 12.5f;
    a.MinSpeed = 0.5f;
    a.GMTime = 2;
    a.MaxTrkP2PTime = 20;
    a.ComprimirTrack = 1;
    a.MaxDeltaV = 3.25;
    a.MaxDeltaH = 4.5;
    a.MaxDeltaDir = 1.75;
    a.GBDPath = "logs/";
    a.TrkPath = "trk/";
    a.WayPointPath = "wpt/";
    a.CS2CS.GetTarget()->SetUTMZone(21, true);
    CMemoryStream ms;
    ASSERT_TRUE(a.Write(ms));
    // Fixed fields before the folders: 54 bytes.
    ASSERT_GE(ms.GetSize(), 54u);
    // The tag is stored with its terminating zero, hence the explicit length of 5; without it the
    // expected string would end before the zero. The folders are zero-terminated as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ms.GetData()), 5), std::string("GBDC\0", 5));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ms.GetData()) + 54, 6), std::string("logs/\0", 6));

    CGPSBinDataCfg b;
    ASSERT_TRUE(b.Read(ms));
    // Reading has to consume the whole record, or whatever followed it in a stream would be read
    // from the wrong place.
    EXPECT_EQ(ms.ReadPos, int32_t(ms.GetSize()));
    ExpectSame(b, a);
    EXPECT_EQ(b.GBDPath, "logs/");
    EXPECT_EQ(b.TrkPath, "trk/");
    EXPECT_EQ(b.WayPointPath, "wpt/");

    CMemoryStream other;
    other.WriteStr("GBDX");
    other.WriteInt(1);
    // On a foreign tag the read position goes back to where it was, so the same bytes can still be
    // offered to another reader.
    EXPECT_FALSE(b.Read(other));
    EXPECT_EQ(other.ReadPos, 0);
}

TEST(GpsSettings, SettingsFileBytes)
{
    const auto dir = test_common::TestScratchDir("seedlog");
    const std::string path = (dir / "tellurion.ini").string();
    CGPSBinDataCfg cfg;
    IObjCfgArray registry;
    // The registry is given the address of a local object, so it must not delete it, and the
    // object is declared first in order to outlive it.
    registry.Add(&cfg, "GBDMap");
    ASSERT_TRUE(registry.SaveFile(path.c_str()));
    const std::string expected =
        "GBDMap\r\n"
        "7,4,\"WGS84.\",{13,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"},0.00000000000,"
        "0.00000000000,1.00000000000,1.00000000000,[]\r\n"
        "5,4,\"UTM Argentina.\",{13,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"},"
        "500000.00000000000,10000000.00000000000,0.99960000000,1.00000000000,[20,0]\r\n"
        "9,5,15.0,1.0,-3,16,0,10.0,10.0,2.0\r\n"
        "\r\n\r\n\r\n";
    // Compared as raw bytes, so the CR LF line ends count too. The empty folders still take a line
    // each, which keeps later lines in their places.
    EXPECT_EQ(test_common::ReadFileBytes(path), expected);

    CGPSBinDataCfg back;
    // Differs from the saved 16, so the load has to overwrite it.
    back.MaxTrkP2PTime = 3;
    IObjCfgArray other;
    other.Add(&back, "GBDMap");
    ASSERT_TRUE(other.LoadFile(path.c_str()));
    ExpectSame(back, cfg);
}
