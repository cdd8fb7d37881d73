// The card checks, the recording-time estimate and the disk model's range
// arithmetic.
#include <gtest/gtest.h>

#include <cstring>

#include "CardTestUtil.h"
#include "card/Card.h"
#include "card/DiskModel.h"
#include "common/TestDirs.h"
#include "platform/ui/UiHost.h"

using namespace card_test;

namespace {

// Stores the low byte first and drops everything above 16 bits, which lets Put32 pass its whole
// value for the lower half. Writing byte by byte also works at odd offsets such as b + 11.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Low half first: 0x01000000 becomes 00 00 00 01.
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// A FAT boot sector built from its geometry. Nothing is validated, so a test can ask for
// impossible values, and bytes not set here stay zero.
struct Boot {
    uint8_t b[512] {};
    Boot(uint32_t bps, uint32_t spc, uint32_t reserved, uint32_t fats, uint32_t root, uint32_t spf, uint32_t total)
    {
        b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
        std::memcpy(b + 3, "MSWIN4.1", 8);
        Put16(b + 11, bps);
        b[13] = uint8_t(spc);
        Put16(b + 14, reserved);
        b[16] = uint8_t(fats);
        Put16(b + 17, root);
        // FAT keeps the sector total in one of two fields: 16 bits at offset 19 if it fits,
        // otherwise 32 bits at offset 32 with the short field left zero. 131,040 therefore goes to
        // offset 32.
        if (total < 65536) Put16(b + 19, total);
        else Put32(b + 32, total);
        b[21] = 0xF8;
        Put16(b + 22, spf);
        Put16(b + 24, 32);
        Put16(b + 26, 64);
        b[510] = 0x55, b[511] = 0xAA;
    }
};

} // namespace

TEST(CardChecks, BootSector)
{
    struct Case {
        const char* name;
        Boot boot;
        const char* message; // null: passes
    };
    // The good card has about 61,950 clusters of 64 sectors, and 245 FAT sectors hold 62,720
    // 16-bit entries, so it fits. 200,000 sectors make only about 3,124 clusters, below the 4,085
    // where FAT16 begins. 100 FAT sectors hold 25,600 entries, too few for 32,700 clusters, and
    // 100 root entries take 3,200 bytes, under the 4,096 in the message.
    const Case cases[] = {
        {"2 GB card", Boot(512, 64, 1, 2, 512, 245, 3964896), nullptr},
        {"1024 bytes per sector", Boot(1024, 64, 1, 2, 512, 245, 3964896),
         "El formato debe ser de 512 bytes por sector (b/s=1024 bytes)"},
        {"one FAT", Boot(512, 64, 1, 1, 512, 245, 3964896), "El formato debe tener 2 copias de fat (fats=1 copias)"},
        {"no cluster size", Boot(512, 0, 1, 2, 512, 245, 3964896), "Erron en sectores por cluster."},
        {"FAT of 256 sectors", Boot(512, 16, 1, 2, 512, 256, 1048544), "Erron en sectores por FAT. (s/f=256)"},
        {"100 root entries", Boot(512, 64, 1, 2, 100, 245, 3964896),
         "100 Entradas en el directorio raiz no es un valor válido (n*32<4096)"},
        {"too large", Boot(512, 128, 1, 2, 512, 245, 0x7FFFFF), "Tamaño del volumen exedido 8388607 sectores"},
        {"FAT12 sized", Boot(512, 64, 1, 2, 512, 16, 200000), "Error de formato FAT12"},
        {"FAT too small", Boot(512, 4, 1, 2, 512, 100, 131040), "Error de formato: FAT=100 sectores, 32700 clusters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so a message from an earlier one cannot satisfy the search.
        RecordingLog log;
        EXPECT_EQ(CheckCardBootSector(&log, c.boot.b, 32), c.message == nullptr) << log.All();
        if (c.message) {
            EXPECT_TRUE(log.Has(c.message)) << log.All();
        }
    }
    Boot noSig(512, 64, 1, 2, 512, 245, 3964896);
    // One wrong byte of the 55 AA pair is enough to refuse the sector.
    noSig.b[511] = 0;
    RecordingLog log;
    EXPECT_FALSE(CheckCardBootSector(&log, noSig.b, 32));
    EXPECT_TRUE(log.Has("MBR no válido (55-AA)"));
}

TEST(CardChecks, MasterBootRecord)
{
    struct Case { uint8_t type; uint32_t first; bool sig; const char* message; };
    // Types 6 and 0x0E are the accepted FAT16 ones. A first sector of 0 would put the volume on
    // top of the table itself, and 0x01000000 is sector 16,777,216.
    for (const Case c : {Case {6, 32, true, nullptr}, Case {0x0E, 63, true, nullptr},
                         Case {7, 32, true, "Tipo de volumen no soportado."},
                         Case {6, 0x01000000, true, "Inicio de volumen no válido."},
                         Case {6, 0, true, "tabla de partición no valida."},
                         Case {6, 32, false, "MBR no válido (55-AA)"}}) {
        uint8_t s[512] {};
        // The first table entry starts at 446: its type is at +4 and its first sector at +8.
        s[450] = c.type;
        Put32(s + 454, c.first);
        if (c.sig) s[510] = 0x55, s[511] = 0xAA;
        RecordingLog log;
        // Starts at 0, which no passing case uses, so a match later proves that the check filled
        // it in.
        uint32_t first = 0;
        EXPECT_EQ(CheckCardMBR(&log, s, first), c.message == nullptr);
        if (c.message) {
            EXPECT_TRUE(log.Has(c.message)) << log.All();
        } else {
            EXPECT_EQ(first, c.first);
        }
    }
}

TEST(CardChecks, RecordingTimeAndErrorTexts)
{
    struct Case { uint64_t freeBytes; const char* line; };
    // Both lines fit 51.2 bytes per second: 5,242,880 bytes last 102,400 s, or 28 h 26 min 40 s. 1
    // GB lasts 5,825 h 25 min, and there the minutes are left out.
    for (const Case c : {Case {1ull << 30, "Tiempo estimado de grabación disponible: 5825 horas"},
                         Case {5ull << 20, "Tiempo estimado de grabación disponible: 28 horas 26 min"}}) {
        CDiskStruct disk;
        CPARTITIONINFO r {};
        r.volume.totalBytes = 2ull << 30;
        r.volume.totalFreeBytes = c.freeBytes;
        disk.Add(r);
        RecordingLog log;
        EXPECT_TRUE(ReportRecordingTime(&log, &disk));
        EXPECT_TRUE(log.Has(c.line)) << log.All();
    }
    CDiskStruct empty;
    RecordingLog log;
    // Without a partition record there is no free space to estimate from, and the report fails.
    EXPECT_FALSE(ReportRecordingTime(&log, &empty));
    // Card errors are printed as six hexadecimal digits, so 14 ends in E; disk errors are decimal,
    // padded to three digits.
    EXPECT_EQ(GetCardErrorText(14), AnsiString("ERROR #00000E:"));
    EXPECT_EQ(GetDiskErrorText(77, false), AnsiString("Error interno: 077"));
    // The cancel flag decides the text; no number is shown.
    EXPECT_EQ(GetDiskErrorText(0, true), AnsiString("Cancelado por el usuario."));
}

TEST(CardChecks, CancellingTheConfirmationLeavesTheCardAlone)
{
    const auto dir = test_common::TestScratchDir("card_checks");
    MakeImage(dir / "c.img", 131072);
    // An old table with one partition.
    std::string mbr(512, '\0');
    mbr[446 + 4] = 6;
    mbr[446 + 8] = 64;
    mbr[446 + 12] = 0;
    mbr[446 + 13] = 1; // 65,536 sectors
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    WriteAt(dir / "c.img", 0, mbr);
    // Taken after the table is written, so the final comparison covers the table as well as the
    // rest of the image.
    const std::string before = Fingerprint(dir / "c.img");
    ImageDisks disks({dir / "c.img"}, dir);
    ScriptedUiHost host;
    SetUiHost(&host);
    host.QueueAnswer(IDCANCEL);
    CDiskStruct disk;
    ASSERT_TRUE(disk.Read(nullptr, 128, -1));
    RecordingLog log;
    // Starts at 0, so the 9 expected below has to come from the call.
    uint32_t code = 0;
    EXPECT_FALSE(PrepareCardPartition(&log, &disk, code));
    SetUiHost(nullptr);
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(log.Has("Operación cancelada."));
    ASSERT_EQ(host.Boxes().size(), 1u);
    const std::string text = host.Boxes()[0].text.c_str();
    EXPECT_NE(text.find("Se detectó una tarjeta de 64 Mb"), std::string::npos) << text;
    EXPECT_NE(text.find("c.img"), std::string::npos) << "the device is named: " << text;
    // The mask isolates the default-button bits: the second button is preselected, so a hasty
    // Enter does not take the first.
    EXPECT_EQ(host.Boxes()[0].type & MB_DEFMASK, MB_DEFBUTTON2);
    EXPECT_EQ(Fingerprint(dir / "c.img"), before);
}

TEST(DiskModel, FreeSpaceAndRanges)
{
    CDiskStruct disk;
    disk.number = 128;
    disk.size = 1000000;
    // Takes sectors and stores bytes, as the partition entries do.
    auto add = [&](uint32_t num, uint64_t start, uint64_t len) {
        CPARTITIONINFO r {};
        r.entry.PartitionNumber = num;
        r.entry.PartitionType = 6;
        r.entry.StartingOffset = int64_t(start * 512);
        r.entry.PartitionLength = int64_t(len * 512);
        disk.Add(r);
    };
    // first goes in as the sector to search from and comes back as the start of the gap; count and
    // num are results only. On the empty disk that leaves 1,000,000 - 32 = 999,968 sectors.
    uint64_t first = 32, count = 0;
    uint32_t num = 0;
    ASSERT_TRUE(disk.FindFreeSpaceSectors(nullptr, first, count, &num));
    EXPECT_EQ(first, 32u);
    EXPECT_EQ(count, 999968u);
    EXPECT_EQ(num, 1u);
    // Records in table order that is not disk order: the gap before the
    // first partition on the disk is found, never a range over a partition.
    add(1, 500000, 100000);
    add(3, 100, 1000);
    first = 32;
    ASSERT_TRUE(disk.FindFreeSpaceSectors(nullptr, first, count, &num));
    // Partition 3 starts at sector 100, so the gap from 32 holds 68 sectors. Numbers 1 and 3 are
    // taken, which makes 2 the lowest free one.
    EXPECT_EQ(first, 32u);
    EXPECT_EQ(count, 68u);
    EXPECT_EQ(num, 2u);
    // Sector 200 lies inside partition 3, so the search moves to its end, 100 + 1,000 = 1,100, and
    // the gap runs up to partition 1.
    first = 200;
    ASSERT_TRUE(disk.FindFreeSpaceSectors(nullptr, first, count, &num));
    EXPECT_EQ(first, 1100u);
    EXPECT_EQ(count, 500000u - 1100);
    add(2, 600000, 10);
    add(4, 700000, 10);
    // 0 stands for no free number. All four entries are used, so the search fails even though
    // sectors remain.
    EXPECT_EQ(disk.FirstFreeNumber(), 0u);
    RecordingLog log;
    EXPECT_FALSE(disk.FindFreeSpaceSectors(&log, first, count));
    EXPECT_TRUE(log.Has("No hay entradas libres."));

    struct Range { uint64_t start, len; bool ok; };
    // Partition 1 covers sectors 500,000 to 599,999. The first three ranges enclose it, lie inside
    // it and run into its start; 400,000+100,000 ends exactly where it begins and is allowed. 0+10
    // is refused though no partition lies there, and 999,990+20 passes the end of the disk.
    for (const Range r : {Range {400000, 200000, false}, Range {550000, 10, false}, Range {450000, 60000, false},
                          Range {400000, 100000, true}, Range {0, 10, false}, Range {999990, 20, false}}) {
        PARTITION_INFORMATION e {};
        // A number that none of the four records has, so the range is compared as a new partition.
        e.PartitionNumber = 9;
        e.StartingOffset = int64_t(r.start * 512);
        e.PartitionLength = int64_t(r.len * 512);
        EXPECT_EQ(CheckPartitionRange(&disk, nullptr, e), r.ok) << r.start << "+" << r.len;
    }
}

TEST(DiskModel, NormalizeLayoutKeepsTheOtherEntries)
{
    LAYOUT50 lay {};
    lay.info.PartitionCount = 2;
    lay.info.Signature = 0x12345678;
    // Points into lay, so the assertions after the call read the normalized entries in place.
    PARTITION_INFORMATION* e = LayoutEntries(lay.get());
    e[0].PartitionType = 6;
    e[0].StartingOffset = 32 * 512;
    e[0].PartitionLength = 1000 * 512;
    e[0].PartitionNumber = 1;
    e[1].PartitionType = 0x83;
    e[1].StartingOffset = 0;
    // Marked for writing but at offset 0, where the table lives: the mark must be cleared and the
    // fact logged.
    e[1].RewritePartition = 1;
    RecordingLog log;
    ASSERT_TRUE(NormalizeLayout(&log, lay.get()));
    EXPECT_EQ(lay.info.Signature, 0xAA55u);
    EXPECT_EQ(lay.info.PartitionCount, 4u);
    EXPECT_EQ(e[0].PartitionType, 6) << "an entry not being written stays";
    EXPECT_EQ(e[1].RewritePartition, 0) << "an entry at offset 0 is not written";
    EXPECT_TRUE(log.Has("Entrada inválida anulada."));
    // The count grows from 2 to 4, and the added entries are empty ones marked for writing.
    EXPECT_EQ(e[2].RewritePartition, 1);
    EXPECT_EQ(e[3].PartitionType, 0);
}

TEST(DiskModel, FatBootSectorRecognition)
{
    Boot good(512, 4, 1, 2, 512, 128, 131040);
    EXPECT_TRUE(IsFATBootSector(good.b));
    // Each bad sector differs from the good one in a single value: a media byte below 0xF0, a
    // sector size that is no power of two, and 500 root entries, which take 31.25 sectors instead
    // of a whole number.
    Boot media = good;
    media.b[21] = 0xE8;
    Boot bps(1000, 4, 1, 2, 512, 128, 131040);
    Boot root(512, 4, 1, 2, 500, 128, 131040);
    for (const Boot* b : {&media, &bps, &root}) EXPECT_FALSE(IsFATBootSector(b->b));
    uint32_t clusters = 0, type = 0;
    GetFatGeometry(good.b, clusters, type);
    // One reserved sector, two FATs of 128 and 512 * 32 / 512 = 32 root sectors come off the
    // total. The remaining 130,751 make 32,687 whole clusters, inside the FAT16 range.
    EXPECT_EQ(clusters, (131040u - 1 - 256 - 32) / 4);
    EXPECT_EQ(type, 16u);
}
