// A printed page drawn in bands: the same pixels as the page drawn whole,
// and the printer's full resolution within the memory bound (600 dpi A4 in
// three bands), read back from the PDF by pdfimages.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/EncoderSample.h"
#include "common/PdfImages.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "map/GBDMap.h"
#include "platform/ui/Application.h"
#include "platform/ui/Printer.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Classes.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an emptied directory, a sample log read into a map, and a scripted host that
// keeps the message boxes shown. The tests print through the shared Printer(), so its settings are
// put back afterwards.
class PrintBands : public testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        Application().Title = "Tellurion v4.12r1";
        SetUiHost(&host);
        dir = test_common::TestScratchDir("print_bands");
        fs::remove_all(dir);
        fs::create_directories(dir);
        test_common::WriteEncoderSample(dir);
        // A failed assertion inside a helper returns only from that helper, so it is checked here
        // before the map reads the sample.
        ASSERT_FALSE(HasFailure());
        map = std::make_unique<CGBDMap>(false);
        map->GetTargetProjection()->SetType(PRJ_UTM);
        map->GetTargetProjection()->SetUTMZone(21, false);
        TStringList names;
        names.Add(AnsiString((dir / "sample.gbd").string().c_str()));
        ASSERT_TRUE(map->ReadGBDFiles(&names));
        map->Title.Text = "Lote Este";
        map->CalcExtents(map.get());
        map->ShowAll();
        Printer()->Orientation = poPortrait;
        Printer()->PaperName = "A4";
    }
    void TearDown() override
    {
        // The printer outlives the test, and a bound or file name left in it would reach the next
        // one. The map is destroyed while the host is still set.
        Printer()->MaxBandBytes = TPrinter::kMaxPageBytes;
        Printer()->PdfFileName = AnsiString();
        Printer()->SetResolution(0);
        map.reset();
        SetUiHost(nullptr);
    }
    // Resolution and band bound are set before map->Print(), which draws with them. An empty box
    // list shows that no message came up.
    fs::path Print(const char* name, int dpi, uint64_t bandBytes)
    {
        const fs::path pdf = dir / name;
        Printer()->PdfFileName = AnsiString(pdf.string().c_str());
        Printer()->SetResolution(dpi);
        Printer()->MaxBandBytes = bandBytes;
        EXPECT_TRUE(map->Print());
        EXPECT_TRUE(host.Boxes().empty());
        return pdf;
    }
    // The page's pixels as they were sent: the band images of the PDF,
    // taken out unchanged by pdfimages and stacked.
    QImage PagePixels(const fs::path& pdf)
    {
        return test_common::PdfBandPixels(pdf, dir / pdf.stem());
    }

    ScriptedUiHost host;
    fs::path dir;
    std::unique_ptr<CGBDMap> map;
};

TEST_F(PrintBands, BandedPageHasTheSamePixelsAsTheWholePage)
{
    Printer()->SetResolution(300);
    Printer()->MaxBandBytes = TPrinter::kMaxPageBytes;
    // Makes sure the reference page is drawn in one piece; otherwise two banded pages would be
    // compared.
    ASSERT_EQ(Printer()->BandCount(), 1);
    const QImage whole = PagePixels(Print("whole.pdf", 300, TPrinter::kMaxPageBytes));
    // 200 rows a band: 18 bands, the last one short.
    Printer()->MaxBandBytes = uint64_t(4) * 2479 * 200;
    ASSERT_EQ(Printer()->GetBandRows(), 200);
    ASSERT_EQ(Printer()->BandCount(), 18);
    const QImage banded = PagePixels(Print("banded.pdf", 300, uint64_t(4) * 2479 * 200));
    ASSERT_FALSE(whole.isNull());
    ASSERT_EQ(whole.size(), QSize(2479, 3508));
    ASSERT_EQ(whole.size(), banded.size());
    const auto [differ, inked] = test_common::ComparePages(whole, banded);
    EXPECT_EQ(differ, 0);
    // Two blank pages would also show no difference, so a minimum of inked pixels is asked for.
    EXPECT_GT(inked, 10000);
}

TEST_F(PrintBands, SixHundredDpiIsKeptAndEachBandStaysWithinTheBound)
{
    const fs::path pdf = Print("fine.pdf", 600, TPrinter::kMaxPageBytes);
    auto info = test_common::RunTool({"pdfinfo", pdf.string()});
    ASSERT_TRUE(info.Ok()) << info.Text();
    EXPECT_NE(info.Text().find("595 x 842 pts (A4)"), std::string::npos) << info.Text();
    // Set again so that the page figures below are read at 600 dpi, whatever state printing left.
    Printer()->SetResolution(600);
    EXPECT_EQ(Printer()->GetResolution(), 600);
    const int width = Printer()->PageWidth;
    EXPECT_EQ(width, 4958);
    EXPECT_EQ(Printer()->BandCount(), 3);
    // The cast comes first so that the product is worked out in 64 bits.
    EXPECT_LE(uint64_t(Printer()->GetBandRows()) * width * 4, TPrinter::kMaxPageBytes);
    // The page's images are 600 dpi wide.
    auto images = test_common::RunTool({"pdfimages", "-list", pdf.string()});
    ASSERT_TRUE(images.Ok()) << images.Text();
    std::istringstream lines(images.Text());
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        int page = 0, num = 0, w = 0, h = 0;
        std::string type;
        // Heading lines of the listing do not begin with a number, so they fail to parse and are
        // skipped.
        if (!(f >> page >> num >> type >> w >> h)) continue;
        EXPECT_EQ(w, width);
        rows += h;
    }
    // The band heights must add up to the page height; a row left out or sent twice would change
    // the sum.
    EXPECT_EQ(rows, Printer()->PageHeight);
}

} // namespace
