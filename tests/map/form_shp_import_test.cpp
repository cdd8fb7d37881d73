// The shapefile prescription import wizard offscreen, over shapefiles made
// at test time by ogr2ogr (from GeoJSON) and by shapelib's tools: its pages
// and buttons, its messages, the column rules and the unit questions, the
// table view, the pairing of rows with areas and the export and merge steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/CommaLocale.h"
#include "common/QtTestApp.h"
#include "common/RunProcess.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "common/WhenModal.h"
#include "formats/DbfFieldText.h"
#include "gis/Polygon.h"
#include "map/FormShpImport.h"
#include "map/FormUnits.h"
#include "map/GBDPjt.h"
#include "map/SeedRateMap.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ListControls.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiHost.h"

namespace fs = std::filesystem;
using test_common::RunTool;

namespace {

using test_common::WhenModal;

// A square area of side 0.01 degrees near Pergamino, number i to the east.
std::string Square(int i)
{
    // Neighbours are 0.02 apart and 0.01 wide, which leaves a gap of 0.01 between them: area 2
    // runs from -60.56 to -60.55. Two decimals print these corners exactly; a finer grid would
    // need more digits in the format. The first corner is repeated at the end because GeoJSON
    // wants closed rings.
    const double x = -60.6 + 0.02 * i, y = -33.9;
    char b[400];
    std::snprintf(b, sizeof b, "[[[%.2f,%.2f],[%.2f,%.2f],[%.2f,%.2f],[%.2f,%.2f],[%.2f,%.2f]]]", x, y, x + 0.01, y,
                  x + 0.01, y + 0.01, x, y + 0.01, x, y);
    return b;
}

// Writes features (geometry JSON, properties JSON) as GeoJSON and turns
// them into name.shp with ogr2ogr; answers the shapefile's path.
std::string Ogr(const fs::path& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& f,
                const std::vector<std::string>& extra = {})
{
    const fs::path json = dir / (name + ".geojson");
    std::ofstream out(json);
    out << "{\"type\":\"FeatureCollection\",\"features\":[";
    for (size_t i = 0; i < f.size(); ++i)
        out << (i ? "," : "") << "{\"type\":\"Feature\",\"geometry\":" << f[i].first << ",\"properties\":" << f[i].second
            << "}";
    out << "]}";
    // The stream must be closed before the tool runs, or ogr2ogr could read a file whose tail is
    // still in the buffer.
    out.close();
    const std::string shp = (dir / (name + ".shp")).string();
    std::vector<std::string> argv = {"ogr2ogr", "-f", "ESRI Shapefile", shp, json.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto r = RunTool(argv);
    // EXPECT and not ASSERT, since gtest's ASSERT macros cannot be used in a function that returns
    // a value. When the tool fails, the path is still returned and the test goes on with the
    // failure recorded.
    EXPECT_TRUE(r.Ok()) << r.Text();
    return shp;
}

std::string Polygon(int i) { return "{\"type\":\"Polygon\",\"coordinates\":" + Square(i) + "}"; }

// Three areas with a column of each kind of dose.
std::string DoseFile(const fs::path& dir)
{
    // The values are picked to steer the column rules. HA makes the form ask for the row spacing,
    // TEN is taken without a question, UNIT is small enough to bring up the unit dialog, BIG has a
    // single value out of range (10500), NEG has a single negative row, and NAME and DAY hold no
    // dose. Changing a number here can change which dialog opens in several tests.
    const char* props[] = {
        "{\"NAME\":\"uno\",\"HA\":40000,\"TEN\":55,\"UNIT\":3,\"BIG\":10500,\"KG\":100,\"NEG\":-5,\"DAY\":\"2004/03/05\"}",
        "{\"NAME\":\"dos\",\"HA\":60000,\"TEN\":62.5,\"UNIT\":5,\"BIG\":20,\"KG\":120,\"NEG\":7,\"DAY\":\"2004/03/06\"}",
        "{\"NAME\":\"tres\",\"HA\":80000,\"TEN\":70,\"UNIT\":8,\"BIG\":30,\"KG\":130,\"NEG\":8,\"DAY\":\"2004/03/07\"}"};
    std::vector<std::pair<std::string, std::string>> f;
    for (int i = 0; i < 3; ++i) f.push_back({Polygon(i), props[i]});
    return Ogr(dir, "campo", f);
}

// Drives the form without a user: the scripted host answers file dialogs and collects message
// boxes, and the services record their calls instead of writing files. The lambdas capture this,
// so a Wizard must stay where it was built. They read generateOk, imageOk and lastError when
// called, which lets a test set these after construction.
struct Wizard {
    Wizard()
    {
        test_common::EnsureQtApp();
        SetUiHost(&host);
        // The name is recorded before the answer is given, so a refused export is counted too.
        // Three doses of product 1 are read, so the map handed in is expected to hold three areas,
        // as DoseFile makes them.
        services.GenerateSRMFile = [this](CSeedRateMap& map, const AnsiString& name) {
            generated.push_back(name);
            for (int k = 0; k < 3; ++k) srmDoses.push_back(map.GetDose(0, k));
            return generateOk;
        };
        services.ExportGBM = [this](CGBDPjt&, const AnsiString& name) {
            images.push_back(name);
            return imageOk;
        };
        // Copies the whole preview map over the target, so a test can recognise the merge by the
        // doses that turn up in the project.
        services.Merge = [this](CSeedRateMap& target, CSeedRateMap& source) {
            ++merges;
            target.Copy(source);
            return true;
        };
        services.LastErrorText = [this] { return lastError; };
        form = std::make_unique<TFormWizzardSHPImport>(nullptr, services);
        form->Restart();
    }
    ~Wizard()
    {
        // The form goes first, while its host is still registered. Left to the members' own
        // destruction it would outlive the SetUiHost(nullptr) below, because members are destroyed
        // after this body has run.
        form.reset();
        SetUiHost(nullptr);
    }
    // Loads a shapefile from page 1; answers the page reached.
    int Load(const std::string& shp)
    {
        // Jumps straight to the file page, so a test can load without walking through page 0. Next
        // moves on to page 2 when the file is accepted and stays on page 1 when a message was
        // shown, which is why the page serves as the result.
        form->ShowPage(1);
        form->ebSHPFile->SetText(shp.c_str());
        form->btnNext->Click();
        return form->Page();
    }
    int Column(const char* name)
    {
        for (int c = 0; c < form->lvDBF->ColumnCount(); ++c)
            if (form->lvDBF->ColumnCaptionAt(c) == AnsiString(name)) return c;
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with
        // -1.
        ADD_FAILURE() << "no column " << name;
        return -1;
    }
    // Both indexes count from zero: product 0 is the "producto 1" of the form's texts, and k is
    // the area's place in the layer. An area without a dose reads as -1.
    double Dose(int product, int k) { return form->Preview().SeedRateMap.GetDose(product, k); }
    AnsiString LastBox()
    {
        // Gives an empty text when no box was shown, so it can stand in any failure message
        // without a check first.
        const auto b = host.Boxes();
        return b.empty() ? AnsiString() : b.back().text;
    }

    ScriptedUiHost host;
    TShpImportServices services;
    std::unique_ptr<TFormWizzardSHPImport> form;
    std::vector<AnsiString> generated, images;
    std::vector<double> srmDoses;
    bool generateOk = true;
    bool imageOk = true;
    AnsiString lastError;
    int merges = 0;
};

TEST(FormShpImport, PagesButtonsAndKeys)
{
    Wizard w;
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    const std::string shp = DoseFile(dir);
    TFormWizzardSHPImport& f = *w.form;
    EXPECT_EQ(f.Page(), 0);
    EXPECT_FALSE(f.btnPrev->Visible());
    EXPECT_TRUE(f.btnNext->Focused());
    f.btnNext->Click();
    EXPECT_EQ(f.Page(), 1);
    EXPECT_FALSE(f.btnNext->Enabled()) << "no file name yet";
    EXPECT_TRUE(f.btnCancel->Focused());
    // Enter acts only through an enabled Next.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    // sendEvent delivers the key at once and does not take ownership, so the same event object is
    // sent again below. There a file name is set and Next is enabled, and the same key leads to
    // page 2.
    QApplication::sendEvent(f.ebSHPFile->Widget(), &enter);
    EXPECT_EQ(f.Page(), 1);
    // The open dialog starts from the edit's folder and fills the edit.
    f.ebSHPFile->SetText((dir / "otro.shp").string().c_str());
    // The answer has to be queued before the click, because the dialog is asked for and answered
    // while Click is still running.
    w.host.QueueFile(shp.c_str());
    f.btnFindSHP->Click();
    EXPECT_EQ(f.ebSHPFile->Text(), AnsiString(shp.c_str()));
    EXPECT_TRUE(f.btnNext->Focused());
    ASSERT_EQ(w.host.FileRequests().size(), 1u);
    EXPECT_EQ(w.host.FileRequests()[0].initialDir, AnsiString(dir.string().c_str()));
    EXPECT_EQ(w.host.FileRequests()[0].title, AnsiString("Importar Mapa de Dosificaci\363n"));
    EXPECT_TRUE(f.btnNext->Enabled());
    QApplication::sendEvent(f.ebSHPFile->Widget(), &enter);
    ASSERT_EQ(f.Page(), 2) << w.LastBox().c_str();
    EXPECT_TRUE(f.btnPrev->Enabled());
    EXPECT_NE(std::string(f.mmoSelDBFField->Caption().c_str()).find("producto 1 (Semilla Grano Grueso)"),
              std::string::npos);
    // Pages 2 to 5 choose the columns of products 1 to 4, one product a page. Leaving a page
    // without a choice is allowed up to page 5, where Next stays disabled as long as no product
    // has a column.
    f.btnNext->Click();
    EXPECT_NE(std::string(f.mmoSelDBFField->Caption().c_str()).find("producto 2 o pulse"), std::string::npos);
    f.btnNext->Click();
    f.btnNext->Click();
    EXPECT_EQ(f.Page(), 5);
    EXPECT_FALSE(f.btnNext->Enabled()) << "page 5 needs a column for some product";
    f.lvDBF->ClickColumn(w.Column("KG"));
    EXPECT_TRUE(f.btnNext->Enabled());
    f.btnPrev->Click();
    EXPECT_EQ(f.Page(), 4);
    f.btnNext->Click();
    f.btnNext->Click();
    EXPECT_EQ(f.Page(), 6);
    EXPECT_TRUE(f.chkbSRMKESTRASave->Focused());
    EXPECT_FALSE(f.ebSRMKESTRAFile->Enabled());
    EXPECT_EQ(f.ebSRMKESTRAFile->Text(), TFormWizzardSHPImport::SrmFileName(shp.c_str()));
    f.chkbSRMKESTRASave->Click();
    EXPECT_TRUE(f.ebSRMKESTRAFile->Enabled());
    // The save dialog starts from the shapefile's name, then from the last choice.
    w.host.QueueFile("/tmp/elegido.srm");
    f.btnSRMKESTRAFile->Click();
    EXPECT_EQ(f.ebSRMKESTRAFile->Text(), AnsiString("/tmp/elegido.srm"));
    w.host.QueueFile("");
    f.btnSRMKESTRAFile->Click();
    EXPECT_EQ(f.ebSRMKESTRAFile->Text(), AnsiString("/tmp/elegido.srm"));
    // The list holds the dialogs of the whole test in order: index 0 is the open dialog from page
    // 1, and 1 and 2 are the two save dialogs.
    const auto saves = w.host.FileRequests();
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_TRUE(saves[1].save && saves[1].overwritePrompt);
    EXPECT_EQ(saves[1].fileName, TFormWizzardSHPImport::SrmFileName(shp.c_str()));
    EXPECT_EQ(saves[2].fileName, AnsiString("/tmp/elegido.srm"));
    f.ebSRMKESTRAFile->SetText("");
    EXPECT_FALSE(f.btnNext->Enabled()) << "export asked without a file name";
    // Unticking the export enables Next although the edit still has no name: the name counts only
    // while the box is ticked.
    f.chkbSRMKESTRASave->Click();
    EXPECT_TRUE(f.btnNext->Enabled());
    // The form was started with Restart and not with Execute, so it was given no target map to
    // merge into.
    f.btnNext->Click();
    EXPECT_EQ(f.Page(), 8) << "without a target the wizard skips page 7";
    EXPECT_EQ(f.btnCancel->Caption(), AnsiString("&Cerrar"));
    EXPECT_FALSE(f.btnNext->Visible());
    // Escape on any other page goes to the last page.
    f.ShowPage(2);
    // Page 2 is set directly beforehand, because Escape has to be tried from a page other than the
    // last. The key goes to the form's own widget, not to an edit.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(f.Widget(), &esc);
    EXPECT_EQ(f.Page(), 8);
    EXPECT_TRUE(w.host.Boxes().empty()) << w.LastBox().c_str();
}

TEST(FormShpImport, LoadingMessages)
{
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    Wizard probe;
    const auto tool = RunTool({"ogr2ogr", "--version"});
    TELLURION_REQUIRE_TOOL(tool, "ogr2ogr");
    // Each file below is built to run into one particular check of the loader, so apart from that
    // it should stay as ordinary as possible; a second defect could bring up a different message.
    const std::string points =
        Ogr(dir, "puntos", {{"{\"type\":\"Point\",\"coordinates\":[-60.6,-33.9]}", "{\"D\":1}"},
                            {"{\"type\":\"Point\",\"coordinates\":[-60.5,-33.8]}", "{\"D\":2}"}});
    // A triangle of 0.0001 degrees a side, which is roughly ten metres on the ground.
    const std::string tiny = Ogr(dir, "chico", {{"{\"type\":\"Polygon\",\"coordinates\":[[[-60,-33],[-60.0001,-33],"
                                                 "[-60.0001,-33.0001],[-60,-33]]]}",
                                                 "{\"D\":1}"}});
    // Coordinates in metres: 500000 and 6200000 cannot be a longitude and a latitude.
    const std::string utm = Ogr(dir, "utm", {{"{\"type\":\"Polygon\",\"coordinates\":[[[500000,6200000],[501000,"
                                              "6200000],[501000,6201000],[500000,6200000]]]}",
                                              "{\"D\":1}"}});
    // Lines are treated differently from points: the file of points is refused on page 1, while
    // this open line of three vertices loads and reaches page 2 without a message.
    const std::string lines = Ogr(dir, "lineas", {{"{\"type\":\"LineString\",\"coordinates\":[[-60.6,-33.9],[-60.5,"
                                                   "-33.8],[-60.6,-33.8]]}",
                                                   "{\"D\":1}"}});
    const std::string notable = Ogr(dir, "sintabla", {{Polygon(0), "{\"D\":1}"}});
    // ogr2ogr writes a table with each shapefile, so the case without one is made by deleting it
    // afterwards.
    fs::remove(dir / "sintabla.dbf");
    const std::string garbage = (dir / "basura.shp").string();
    std::ofstream(garbage) << "not a shapefile";
    // A table with one row fewer than the areas.
    const std::string shorter = Ogr(dir, "corta", {{Polygon(0), "{\"D\":1}"}, {Polygon(1), "{\"D\":2}"}});
    const std::string oneRow = Ogr(dir, "unafila", {{Polygon(0), "{\"D\":1}"}});
    // The table of the one-row file replaces the one written for two areas, which gives the "1
    // registros para 2 elementos" of the expected message.
    fs::copy_file(dir / "unafila.dbf", dir / "corta.dbf", fs::copy_options::overwrite_existing);
    const std::string empty = (dir / "vacia.shp").string();
    ASSERT_TRUE(RunTool({"shpcreate", (dir / "vacia").string(), "polygon"}).Ok());
    ASSERT_TRUE(RunTool({"dbfcreate", (dir / "vacia").string(), "-n", "D", "8", "0"}).Ok());
    // Areas, and a table with a column but no row.
    const std::string noRows = Ogr(dir, "sinfilas", {{Polygon(0), "{\"D\":1}"}});
    // Takes the table made for "vacia" just above, so that file has to exist first. It has the
    // column D and no records, while the shapefile beside it keeps its area.
    fs::copy_file(dir / "vacia.dbf", dir / "sinfilas.dbf", fs::copy_options::overwrite_existing);

    // page is where the wizard stands after Next, and a case with no text expects no box at all.
    // Accents are written as octal escapes, which end after three digits; in "vac\355a" a hex
    // escape would swallow the final a.
    const struct {
        std::string file;
        int page;
        std::string text;
    } cases[] = {
        {points, 1, "No se detectaron superficies.\r\n\r\nEl Mapa de Dosificaci\363n solo\r\npuede contener AREAS de "
                    "DOSIS CONSTANTE.\r\nEl importador ignor\363 los puntos y/o\r\nl\355neas detectados"},
        {tiny, 1, "El area importada es muy peque\361a."},
        {utm, 1, "El mapa debe ser exportado en proyecci\363n \"WGS84\""},
        {notable, 1, "No se encontr\363 la base de datos asociada\r\n\r\n" + (dir / "sintabla.dbf").string() + "."},
        {garbage, 1, garbage + "\r\n\r\nNo se pudo cargar."},
        {shorter, 1, "La base de datos no corresponde al mapa: 1 registros para 2 elementos.\r\n\r\n" +
                         (dir / "corta.dbf").string() + "."},
        {empty, 1, "El archivo est\341 vacio."},
        {noRows, 1, "La base de datos esta vac\355a\r\n\r\n" + (dir / "sinfilas.dbf").string() + "."},
        {lines, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A new Wizard for each file starts with an empty list of boxes, so the count of one below
        // belongs to this load.
        Wizard w;
        EXPECT_EQ(w.Load(c.file), c.page);
        const auto boxes = w.host.Boxes();
        if (c.text.empty()) {
            EXPECT_TRUE(boxes.empty()) << w.LastBox().c_str();
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(std::string(boxes[0].text.c_str()), c.text);
        EXPECT_EQ(boxes[0].caption, AnsiString("ERROR"));
    }
}

TEST(FormShpImport, ColumnRules)
{
    Wizard w;
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    ASSERT_EQ(w.Load(DoseFile(dir)), 2) << w.LastBox().c_str();
    TFormWizzardSHPImport& f = *w.form;

    // Plants per hectare: the row spacing is asked (525 mm as designed).
    WhenModal(*f.FormGetSeedWidth, [&] { f.FormGetSeedWidth->btnClose->Click(); });
    // The click does not return until the spacing dialog is closed, so the handler that closes it
    // had to be set up before.
    f.lvDBF->ClickColumn(w.Column("HA"));
    EXPECT_EQ(f.ProductColumn(0), w.Column("HA"));
    EXPECT_EQ(f.Product1Factor(), 525u);
    // Doses are whole tenths of plants per metre. Rows 525 mm apart give 10000 / 0.525 = 19048 m
    // of row per hectare, so 60000 plants are 3.15 per metre, or 31.5 tenths, cut to 31. In terms
    // of the factor this is 60000 * 525 / 1000000; 80000 gives exactly 42.
    EXPECT_EQ(w.Dose(0, 1), 31) << "60000 plants per hectare at 525 mm";
    EXPECT_EQ(w.Dose(0, 2), 42);
    EXPECT_EQ(f.lvDBF->CellBackColor(0, w.Column("HA")), clBlue);
    EXPECT_EQ(f.lvDBF->CellFontColor(0, w.Column("HA")), clWhite);

    // Tenths of plants per metre: no question.
    f.lvDBF->ClickColumn(w.Column("TEN"));
    // With the factor 1000000 the same formula leaves a value unchanged, apart from the cut to a
    // whole number: 55 stays 55 and 62.5 becomes 62.
    EXPECT_EQ(f.Product1Factor(), 1000000u);
    EXPECT_EQ(w.Dose(0, 0), 55);
    EXPECT_EQ(w.Dose(0, 1), 62);

    // Small values: the unit is asked; closed without an answer the choice
    // is dropped and the factor stays.
    WhenModal(*f.FormSRMSeedGGUnit, [&] {
        EXPECT_FALSE(f.FormSRMSeedGGUnit->btnOk->Enabled());
        f.FormSRMSeedGGUnit->Close();
    });
    f.lvDBF->ClickColumn(w.Column("UNIT"));
    // A dropped choice falls back to the column chosen before, and the doses with it; it does not
    // leave the product without a column.
    EXPECT_EQ(f.ProductColumn(0), w.Column("TEN"));
    EXPECT_EQ(f.SelectedColumn(), w.Column("TEN"));
    EXPECT_EQ(f.Product1Factor(), 1000000u);
    EXPECT_EQ(w.Dose(0, 1), 62);
    // Set up once more because the dialog opens a second time. This time an option is picked
    // first, which is what enables OK.
    WhenModal(*f.FormSRMSeedGGUnit, [&] {
        f.FormSRMSeedGGUnit->rbPPM->Click();
        EXPECT_TRUE(f.FormSRMSeedGGUnit->btnOk->Enabled());
        f.FormSRMSeedGGUnit->btnOk->Click();
    });
    f.lvDBF->ClickColumn(w.Column("UNIT"));
    EXPECT_EQ(f.ProductColumn(0), w.Column("UNIT"));
    EXPECT_EQ(w.Dose(0, 1), 50) << "5 plants per metre";

    // A second click clears the choice and the doses.
    f.lvDBF->ClickColumn(w.Column("UNIT"));
    // Product 1 is now without a column and its doses are back to -1. TEN is chosen again right
    // after, because the steps further down rely on product 1 holding that column.
    EXPECT_EQ(f.ProductColumn(0), -1);
    EXPECT_EQ(w.Dose(0, 1), -1);
    f.lvDBF->ClickColumn(w.Column("TEN"));

    // A column without numbers.
    w.host.Clear();
    f.lvDBF->ClickColumn(w.Column("NAME"));
    EXPECT_EQ(w.LastBox(), AnsiString("El campo [NAME] no contiene valores de dosificaci\363n"));
    EXPECT_EQ(f.SelectedColumn(), w.Column("TEN"));

    // Product 2: 10500 is out of range; product 1's column is refused.
    f.btnNext->Click();
    ASSERT_EQ(f.Page(), 3);
    w.host.Clear();
    // One value out of range refuses the whole column: 20 and 30 in the other rows do not save it.
    // Compare the negative value below, which costs only its own row the dose.
    f.lvDBF->ClickColumn(w.Column("BIG"));
    EXPECT_EQ(w.LastBox(), AnsiString("El campo seleccionado [BIG], no contiene un rango de d\363sis v\341lido"));
    EXPECT_EQ(f.ProductColumn(1), -1);
    f.lvDBF->ClickColumn(w.Column("KG"));
    EXPECT_EQ(f.ProductColumn(1), w.Column("KG"));
    f.lvDBF->ClickColumn(w.Column("TEN"));
    EXPECT_EQ(f.ProductColumn(1), w.Column("KG")) << "product 1's column is not taken by product 2";
    EXPECT_EQ(f.SelectedColumn(), w.Column("KG"));
    EXPECT_EQ(w.Dose(1, 2), 130);
    // Negative values give no dose.
    f.btnNext->Click();
    // The first row's -5 turns into "no dose" (-1), while 7 in the second row is kept and the
    // column stays chosen.
    f.lvDBF->ClickColumn(w.Column("NEG"));
    EXPECT_EQ(w.Dose(2, 0), -1);
    EXPECT_EQ(w.Dose(2, 1), 7);

    // Back from page 3 reloads the file and applies the columns still chosen.
    f.btnPrev->Click();
    ASSERT_EQ(f.Page(), 3);
    f.btnPrev->Click();
    ASSERT_EQ(f.Page(), 2);
    // One dose from each of the three products with a column. Had the reload read just the areas
    // and not applied the columns again, these would be -1.
    EXPECT_EQ(w.Dose(0, 1), 62);
    EXPECT_EQ(w.Dose(1, 2), 130);
    EXPECT_EQ(w.Dose(2, 1), 7);
}

TEST(FormShpImport, TableView)
{
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    std::vector<std::pair<std::string, std::string>> many;
    // 25 records are more than the table shows: ten rows appear, all filled. The three records of
    // the dose file appear in six rows, of which the last three stay blank.
    for (int i = 0; i < 25; ++i) many.push_back({Polygon(i), "{\"D\":" + std::to_string(i) + "}"});
    const struct {
        std::string file;
        int rows;
        int filled;
    } cases[] = {{Ogr(dir, "veinticinco", many), 10, 10}, {DoseFile(dir), 6, 3}};
    for (const auto& c : cases) {
        Wizard w;
        ASSERT_EQ(w.Load(c.file), 2) << w.LastBox().c_str();
        EXPECT_EQ(w.form->lvDBF->Count(), c.rows);
        for (int r = 0; r < c.rows; ++r)
            EXPECT_EQ(w.form->lvDBF->Cell(r, 0).IsEmpty(), r >= c.filled) << r;
    }
    Wizard w;
    ASSERT_EQ(w.Load(DoseFile(dir)), 2);
    // The day comes first, and a month of one digit is padded with a blank instead of a zero.
    EXPECT_EQ(w.form->lvDBF->Cell(0, w.Column("DAY")), AnsiString("5/ 3/2004"));
    EXPECT_EQ(w.form->lvDBF->Cell(1, w.Column("NAME")), AnsiString("dos"));
    EXPECT_EQ(w.form->lvDBF->Cell(2, w.Column("KG")), AnsiString("130"));
    const auto& ranges = w.form->Ranges();
    EXPECT_EQ(ranges[size_t(w.Column("HA"))].Min, 40000);
    EXPECT_EQ(ranges[size_t(w.Column("HA"))].Max, 80000);
    // A column without a single number is recognised by a minimum above its maximum, so ranges
    // have to be tested for that before they are used.
    EXPECT_GT(ranges[size_t(w.Column("NAME"))].Min, ranges[size_t(w.Column("NAME"))].Max);
}

// Columns of every kind ogr2ogr writes, a polygon with a hole and a
// multipolygon: the parts reach the preview, the numbers their ranges.
TEST(FormShpImport, KindsHolesAndMultipolygons)
{
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    const std::string hole = "{\"type\":\"Polygon\",\"coordinates\":[[[-60.6,-33.9],[-60.5,-33.9],[-60.5,-33.8],"
                             "[-60.6,-33.8],[-60.6,-33.9]],[[-60.58,-33.88],[-60.58,-33.82],[-60.52,-33.82],"
                             "[-60.52,-33.88],[-60.58,-33.88]]]}";
    // Squares 6 and 8 are chosen so that the two polygons touch neither each other nor the area
    // with the hole, which ends at -60.5.
    const std::string multi = "{\"type\":\"MultiPolygon\",\"coordinates\":[" + Square(6) + "," + Square(8) + "]}";
    // The numbers and texts of the table do not depend on the process locale.
    CommaLocale comma;
    Wizard w;
    const std::string shp =
        Ogr(dir, "tipos",
            {{hole, "{\"ENTERO\":12,\"REAL\":3.25,\"TEXTO\":\"a\",\"SI\":true,\"DIA\":\"2004/03/05\"}"},
             {multi, "{\"ENTERO\":-4,\"REAL\":7.5,\"TEXTO\":\"b\",\"SI\":false,\"DIA\":\"2010/12/31\"}"}});
    ASSERT_EQ(w.Load(shp), 2) << w.LastBox().c_str();
    // No column has been chosen yet, but the layer of product 4 already holds the areas: loading
    // brings in the shapes, and choosing a column later sets the doses. The multipolygon counts as
    // one area with two parts, which keeps one area for each table row.
    CGISPolygonLayer* layer = w.form->Preview().SeedRateMap.Layers[3];
    ASSERT_EQ(layer->GetCount(), 2u);
    EXPECT_EQ(layer->GetAt(0)->GetParts().GetCount(), 2u) << "outer ring and hole";
    EXPECT_EQ(layer->GetAt(1)->GetParts().GetCount(), 2u) << "two polygons";
    const auto& r = w.form->Ranges();
    EXPECT_EQ(r[size_t(w.Column("ENTERO"))].Min, -4);
    EXPECT_EQ(r[size_t(w.Column("REAL"))].Max, 7.5);
    EXPECT_EQ(w.form->lvDBF->Cell(0, w.Column("REAL")).Pos(","), 0) << w.form->lvDBF->Cell(0, w.Column("REAL")).c_str();
    EXPECT_GT(r[size_t(w.Column("DIA"))].Min, r[size_t(w.Column("DIA"))].Max) << "a date holds no dose";
    EXPECT_EQ(w.form->lvDBF->Cell(1, w.Column("DIA")), AnsiString("31/12/2010"));
    // A column with numbers that are not all doses: the negative one gives none.
    w.form->btnNext->Click();
    // Chosen on page 3, for product 2, whose values are taken as they stand. For product 1 a
    // column of small numbers like 12 can bring up the unit dialog, which nothing here would
    // answer.
    w.form->lvDBF->ClickColumn(w.Column("ENTERO"));
    EXPECT_EQ(w.Dose(1, 0), 12);
    EXPECT_EQ(w.Dose(1, 1), -1);
}

// Shapes and rows pair by record number: a null shape among the areas
// takes its row with it.
TEST(FormShpImport, NullShapeKeepsRowsWithTheirAreas)
{
    Wizard w;
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    const std::string base = (dir / "NULO").string();
    ASSERT_TRUE(RunTool({"shpcreate", base, "polygon"}).Ok());
    auto square = [](int i) {
        const double x = -60.6 + 0.02 * i, y = -33.9;
        std::vector<std::string> v;
        // The corners run up, right, down and back, which is clockwise, the direction shapefiles
        // use for outer rings. The first corner is repeated to close the ring.
        for (auto [dx, dy] : {std::pair{0.0, 0.0}, {0.0, 0.01}, {0.01, 0.01}, {0.01, 0.0}, {0.0, 0.0}}) {
            v.push_back(std::to_string(x + dx));
            v.push_back(std::to_string(y + dy));
        }
        return v;
    };
    // -1 stands for the null shape: shpadd is then called without coordinates. The areas on either
    // side keep their numbers 0 and 2, so a gap is left where area 1 would lie.
    for (int i : {0, -1, 2}) {
        std::vector<std::string> argv = {"shpadd", base};
        if (i >= 0) {
            const auto pts = square(i);
            argv.insert(argv.end(), pts.begin(), pts.end());
        }
        ASSERT_TRUE(RunTool(argv).Ok());
    }
    ASSERT_TRUE(RunTool({"dbfcreate", base, "-n", "TEN", "8", "1"}).Ok());
    // The table gets a row for the null shape as well. Its 60 belongs to no area, so finding it in
    // a dose would mean that the rows had slipped.
    for (const char* v : {"55", "60", "65"}) ASSERT_TRUE(RunTool({"dbfadd", base, v}).Ok());
    // Upper-case extensions, as some tools write them.
    fs::rename(base + ".shp", base + ".SHP");
    // Shape, index and table are all renamed, so the loader has to find the companions of a .SHP
    // by their upper-case names.
    fs::rename(base + ".shx", base + ".SHX");
    fs::rename(base + ".dbf", base + ".DBF");
    ASSERT_EQ(w.Load(base + ".SHP"), 2) << w.LastBox().c_str();
    // PolygonRecords gives, for each area loaded, the number of its record in the file. Area 1
    // comes from record 2, and its dose is looked up under that number.
    ASSERT_EQ(w.form->PolygonRecords(), (std::vector<uint32_t>{0, 2}));
    w.form->lvDBF->ClickColumn(0);
    EXPECT_EQ(w.Dose(0, 0), 55);
    EXPECT_EQ(w.Dose(0, 1), 65) << "the third record's dose, not the second's";
}

TEST(FormShpImport, ExportAndMerge)
{
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    const std::string shp = DoseFile(dir);
    // checked ticks the export on page 6, and merge leaves the merge box on page 7 ticked. The two
    // failing cases ask for a merge as well, to show that a failed export keeps it from happening.
    const struct {
        const char* name;
        bool generateOk;
        bool imageOk;
        bool checked;
        bool merge;
    } cases[] = {{"export and merge", true, true, true, true}, {"no merge", true, true, false, false},
                 {"export fails", false, true, true, true}, {"image fails", true, false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wizard w;
        w.generateOk = c.generateOk;
        w.imageOk = c.imageOk;
        w.lastError = "Disco lleno";
        CGBDPjt project;
        TMapOwner target;
        target.Project = &project;
        TFormWizzardSHPImport& f = *w.form;
        bool result = true;
        // These steps run while Execute below is showing the form. They start on page 0, and
        // result is not set until the last click on Cancel has closed the window.
        WhenModal(f, [&] {
            f.btnNext->Click();
            f.ebSHPFile->SetText(shp.c_str());
            f.btnNext->Click();
            f.lvDBF->ClickColumn(w.Column("TEN"));
            // Four clicks lead from page 2 to page 6. Products 2 to 4 are passed over without a
            // column; product 1's TEN is enough for page 5 to let the wizard through.
            for (int i = 0; i < 4; ++i) f.btnNext->Click();
            ASSERT_EQ(f.Page(), 6);
            if (c.checked) f.chkbSRMKESTRASave->Click();
            f.ebSRMKESTRAFile->SetText((dir / "salida").string().c_str());
            f.btnNext->Click();
            // A failed export keeps the wizard on page 6 with one of the messages below, which
            // ends in the text from LastErrorText. Cancel then goes to page 8 and not out of the
            // form, which is why both branches meet there and a further Cancel closes it.
            if (!c.generateOk || !c.imageOk) {
                EXPECT_EQ(f.Page(), 6);
                EXPECT_EQ(w.LastBox(), AnsiString(c.generateOk ? "No se pudo generar el mapa de la pescripci\363n.\r\rDisco lleno"
                                                               : "No se pudo guardar el fichero.\r\rDisco lleno"));
                EXPECT_EQ(w.host.Boxes().back().caption, AnsiString("ERROR"));
                f.btnCancel->Click();
            } else {
                ASSERT_EQ(f.Page(), 7);
                EXPECT_EQ(f.btnNext->Caption(), AnsiString("&Finalizar"));
                // The box starts ticked, so one click turns the merge off.
                if (!c.merge) f.chkbSRMEdit->Click();
                f.btnNext->Click();
            }
            EXPECT_EQ(f.Page(), 8);
            f.btnCancel->Click();
        });
        result = f.Execute(&target);
        // Execute answers true only for a run that really merged. A run without an export can do
        // so too, but not one whose export was asked for and failed.
        const bool merged = c.generateOk && c.imageOk && c.merge;
        EXPECT_EQ(result, merged);
        EXPECT_EQ(w.merges, merged ? 1 : 0);
        if (c.checked) {
            // The edit was given "salida" without an extension, and the services are expected to
            // receive it with ".srm" added.
            const AnsiString name = (dir / "salida.srm").string().c_str();
            // This holds for the failing cases too, because the service records the name before it
            // answers.
            ASSERT_EQ(w.generated.size(), 1u);
            EXPECT_EQ(w.generated[0], name);
            if (c.generateOk && c.imageOk) {
                ASSERT_EQ(w.images.size(), 1u);
                EXPECT_EQ(w.images[0], name) << "one name for the prescription and its image";
                // The exported map already holds whole doses: the 62.5 of the second row arrives
                // as 62.
                EXPECT_EQ(w.srmDoses, (std::vector<double>{55, 62, 70}));
            }
        }
        if (merged) {
            EXPECT_EQ(project.SeedRateMap.GetDose(0, 2), 70);
        }
        // Checked for the cancelled runs as well, so the project's doses above cannot be a view of
        // the preview's: the project keeps its 70 after the preview has been cleared.
        EXPECT_EQ(f.Preview().SeedRateMap.Layers[0]->GetCount(), 0u) << "the preview is emptied after a run";
    }
}

TEST(FormShpImport, UnitDialogs)
{
    test_common::EnsureQtApp();
    const struct {
        const char* text;
        uint32_t value;
        bool closedByButton;
    } widths[] = {{"525", 525, true}, {"700", 700, true}, {"abc", 0, false}, {"", 0, false}};
    for (const auto& c : widths) {
        SCOPED_TRACE(c.text);
        TFormGetSeedWidth d(nullptr);
        WhenModal(d, [&] {
            d.ebSeedWidthMM->SetText(c.text);
            // The same click is made for all texts. For "abc" the button is disabled and the click
            // does nothing, so the dialog has to be closed by its window, and Execute then answers
            // 0.
            d.btnClose->Click();
            if (!c.closedByButton) {
                EXPECT_FALSE(d.btnClose->Enabled());
                d.Close();
            }
        });
        EXPECT_EQ(d.Execute(), c.value);
    }
    // One dialog is used for all three runs on purpose, to show that an earlier answer does not
    // carry over into the next run.
    TFormSRMSeedGGUnit u(nullptr);
    for (auto [rb, value] : {std::pair{0, TFormSRMSeedGGUnit::kPlantsPerMetre},
                             std::pair{1, TFormSRMSeedGGUnit::kPlantsPer10Metres}}) {
        // rb is a structured binding, which lambdas could not capture before C++20; the copy `rb =
        // rb` gets round that.
        WhenModal(u, [&, rb = rb] {
            (rb == 0 ? u.rbPPM : u.rbPP10M)->Click();
            u.btnOk->Click();
        });
        EXPECT_EQ(u.Execute(), value);
    }
    WhenModal(u, [&] {
        EXPECT_FALSE(u.rbPPM->Checked()) << "each run starts without an answer";
        u.Close();
    });
    // Zero means no answer, as in the row spacing dialog, so no unit may have the value 0.
    EXPECT_EQ(u.Execute(), 0u);
}

TEST(FormShpImport, FieldTextsAndValues)
{
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    const std::string base = (dir / "campos").string();
    ASSERT_TRUE(RunTool({"dbfcreate", base, "-s", "C", "10", "-n", "N", "8", "2"}).Ok());
    // The numeric column is eight wide with two decimals, so 3.14159 is stored as "    3.14", and
    // both the text and the value read back show the shortened number.
    for (auto [s, n] : {std::pair{" 12.5", "3.14159"}, {"letras", "-2"}, {"", ""}})
        ASSERT_TRUE(RunTool({"dbfadd", base, s, n}).Ok());
    CDBF t;
    ASSERT_TRUE(t.Open((base + ".dbf").c_str(), true));
    // Numbers of the table are read and shown in the C locale.
    CommaLocale comma;
    // -7 is the value to return when a field holds no number, picked because it occurs in no
    // record. "letras" gives it back, whereas " 12.5" in the text column is read as a number in
    // spite of its type and the leading blank.
    const struct {
        uint32_t record;
        const char* ctext;
        double cvalue;
        const char* ntext;
        double nvalue;
    } cases[] = {{0, " 12.5", 12.5, "    3.14", 3.14}, {1, "letras", -7, "   -2.00", -2}};
    for (const auto& c : cases) {
        ASSERT_TRUE(t.GoTo(c.record));
        // Compared only as far as the expected text reaches, so blanks that fill up the ten
        // characters of the column make no difference.
        EXPECT_EQ(std::string(DBFFieldText(t.GetField(0)).c_str()).substr(0, std::strlen(c.ctext)), c.ctext);
        EXPECT_EQ(DBFFieldValue(t.GetField(0), -7), c.cvalue);
        EXPECT_EQ(DBFFieldText(t.GetField(1)), AnsiString(c.ntext));
        EXPECT_DOUBLE_EQ(DBFFieldValue(t.GetField(1), -7), c.nvalue);
    }
    EXPECT_EQ(DBFFieldText(CDBF::Field()), AnsiString(""));
    // A field that belongs to no table answers 0 and not the fallback value, unlike a field whose
    // text is not a number.
    EXPECT_EQ(DBFFieldValue(CDBF::Field(), -7), 0);
    t.Close();
}

} // namespace

namespace {

// The grid of a prescription file. x0 and y0 are its north-west corner and cell is the side of a
// cell, in units of 1/36000 degree counted from 180 west and 90 south. base and step turn a code
// into a dose, and the code 255 marks a cell without one.
struct Cells {
    int64_t x0 = 0, y0 = 0;
    int cell = 0, w8 = 0, h8 = 0, base = 0, step = 0;
    std::vector<int> codes;  // product 1's code per cell, row 0 north
};

// Product 1's codes of a prescription file as the independent reader
// decodes them.
Cells ReadCells(const std::string& path)
{
    std::string text;
    const int status = test_common::RunProcess(
        {"python3", std::string(TELLURION_SOURCE_DIR) + "/tests/tools/monfiles_reader.py", path}, &text, 300);
    // A failed run is recorded here but still returns a Cells. Its cell size stays 0 if no grid
    // line was read, and the caller stops on that.
    EXPECT_EQ(status, 0) << text.substr(0, 2000);
    Cells c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> l;
        for (std::string w; words >> w;) l.push_back(w);
        if (l.empty()) continue;
        // Only the first grid line counts, and cell lines are ignored until it has been seen,
        // since the size of codes comes from it.
        if (l[0] == "grid" && l.size() >= 11 && c.cell == 0) {
            c.x0 = std::stoll(l[1]);
            c.y0 = std::stoll(l[2]);
            c.cell = std::stoi(l[3]);
            c.w8 = std::stoi(l[9]);
            c.h8 = std::stoi(l[10]);
            // All cells start at 255, so those the reader does not list count as having no dose.
            c.codes.assign(size_t(c.w8) * size_t(c.h8), 255);
        } else if (l[0] == "doses" && l.size() >= 9) {
            c.base = std::stoi(l[1]);
            c.step = std::stoi(l[5]);
        } else if (l[0] == "cell" && l.size() == 7 && c.cell) {
            const int col = std::stoi(l[1]), row = std::stoi(l[2]);
            // Cells to the right of or below the w8 by h8 area are left out, because codes has no
            // place for them.
            if (col < c.w8 && row < c.h8) c.codes[size_t(row) * size_t(c.w8) + size_t(col)] = std::stoi(l[3]);
        }
    }
    return c;
}

} // namespace

// From shapefile to the monitor's file: every cell under an area carries the
// dose of that area's record (a null shape among the areas included), and
// the areas go into a project in UTM reprojected, without the undosed ones.
TEST(FormShpImport, PrescriptionFileAndMergeEndToEnd)
{
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    test_common::EnsureQtApp();
    ScriptedUiHost host;
    SetUiHost(&host);
    // Record 2 is a null shape: its row must not move onto the third area.
    const std::string base = (dir / "nulo").string();
    ASSERT_TRUE(RunTool({"shpcreate", base, "polygon"}).Ok());
    for (int i : {0, -1, 2, 3}) {
        std::vector<std::string> argv = {"shpadd", base};
        if (i >= 0) {
            const double x = -60.6 + 0.004 * i, y = -33.9, s = 0.002;
            // The corners again run clockwise and close the ring. These areas are 0.002 degrees
            // wide and begin 0.004 apart, smaller and closer than in the other tests.
            for (double v : {x, y, x, y + s, x + s, y + s, x + s, y, x, y}) argv.push_back(std::to_string(v));
        }
        ASSERT_TRUE(RunTool(argv).Ok());
    }
    ASSERT_TRUE(RunTool({"dbfcreate", base, "-n", "TEN", "8", "1"}).Ok());
    // Indexed by record number, the null shape included, so area i has dose doses[i]. The 99
    // belongs to the null shape: if rows slipped by one, the third record's area would show 99
    // instead of 65.
    const int doses[] = {55, 99, 65, 120};
    for (int d : doses) ASSERT_TRUE(RunTool({"dbfadd", base, std::to_string(d)}).Ok());

    // Empty services leave the export and the merge to the form's own code, so real files are
    // written here.
    TFormWizzardSHPImport form(nullptr, TShpImportServices{});
    CGBDPjt project;
    project.SeedRateMap.Projection.SetType(PRJ_UTM);
    // The areas lie at longitude -60.6, which is inside UTM zone 20 (66 to 60 west).
    ASSERT_TRUE(project.SeedRateMap.Projection.SetUTMZone(20, false));
    TMapOwner target;
    target.Project = &project;
    WhenModal(form, [&] {
        form.btnNext->Click();
        form.ebSHPFile->SetText((base + ".shp").c_str());
        form.btnNext->Click();
        ASSERT_EQ(form.Page(), 2);
        form.lvDBF->ClickColumn(0);
        for (int i = 0; i < 4; ++i) form.btnNext->Click();
        form.chkbSRMKESTRASave->Click();
        form.ebSRMKESTRAFile->SetText((dir / "salida").string().c_str());
        form.btnNext->Click();
        ASSERT_EQ(form.Page(), 7);
        form.btnNext->Click();
        form.btnCancel->Click();
    });
    EXPECT_TRUE(form.Execute(&target));
    EXPECT_TRUE(host.Boxes().empty()) << host.Boxes().front().text.c_str();
    SetUiHost(nullptr);

    // The file written, and the image behind it under the same name.
    ASSERT_TRUE(fs::exists(dir / "salida.srm"));
    // The name typed without an extension must not appear as a file of its own beside the .srm.
    EXPECT_FALSE(fs::exists(dir / "salida"));
    const Cells c = ReadCells((dir / "salida.srm").string());
    ASSERT_GT(c.cell, 0);
    int covered[4] = {};
    int64_t bad = 0;
    for (int row = 0; row < c.h8; ++row)
        for (int col = 0; col < c.w8; ++col) {
            // The middle of the cell, turned back into degrees: 4298400 units are 4298400 / 36000
            // - 180 = -60.6. Rows are counted from the north, so the latitude falls as row grows.
            const double x = (double(c.x0) + (col + 0.5) * c.cell) / 36000.0 - 180.0;
            const double y = (double(c.y0) - (row + 0.5) * c.cell) / 36000.0 - 90.0;
            int want = -1, area = -1;
            for (int i : {0, 2, 3}) {
                const double ax = -60.6 + 0.004 * i;
                // want and area are set together, and both stay at -1 for a cell outside the three
                // areas. The areas do not overlap, so at most one i matches.
                if (x > ax && x < ax + 0.002 && y > -33.9 && y < -33.898) want = doses[i], area = i;
            }
            const int code = c.codes[size_t(row) * size_t(c.w8) + size_t(col)];
            // Cells on an edge may go either way.
            if (want < 0) {
                // A code outside an area counts as bad but does not end the test, because cells
                // cut by an edge may be dosed.
                if (code != 255) ++bad;
                continue;
            }
            ++covered[area];
            // A code counts sixteenths of step, rounded up, on top of base. With step 8 and base
            // 50, code 9 gives (72 + 15) >> 4 = 5, so the dose is 55. The tolerance on the next
            // line is one step rounded up the same way, here 23 / 16 = 1.
            const int decoded = ((code * c.step + 15) >> 4) + c.base;
            if (code == 255 || std::abs(decoded - want) > (c.step + 15) / 16) ++bad;
        }
    // The limit grows with the sides of the grid and not with its surface, so an area filled with
    // a wrong dose should exceed it while ragged edges do not.
    EXPECT_LE(bad, (c.w8 + c.h8) * 4) << "only cells along the edges may differ";
    // Makes sure the comparison had something to compare: each area must hold more than 100 cell
    // centres.
    for (int i : {0, 2, 3}) EXPECT_GT(covered[i], 100) << "area " << i;

    // The merge: three dosed areas in metres, nothing for the other products.
    CGISPolygonLayer* merged = project.SeedRateMap.Layers[0];
    ASSERT_EQ(merged->GetCount(), 3u);
    // The null shape leaves no gap in the merged layer, so index 1 is the third record with its
    // 65.
    EXPECT_EQ(merged->GetAt(1)->Value, 65);
    // An easting in metres; left in degrees the value would be about -60.6.
    EXPECT_GT(merged->GetAt(0)->GetX(0), 100000.0) << "reprojected into UTM";
    EXPECT_EQ(project.SeedRateMap.Layers[1]->GetCount(), 0u);
}

namespace {

// The colour of a pixel of an image as a TColor (red in the low byte).
TColor At(const QImage& img, int x, int y)
{
    // QRgb keeps red in the high byte and TColor keeps it in the low one, so the channels are put
    // together in reverse: 0x112233 becomes 0x332211.
    const QRgb c = img.pixel(x, y);
    return TColor(qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16));
}

} // namespace

TEST(FormShpImport, PreviewMapShowsTheAreasInTheirDoseColours)
{
    Wizard w;
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    TFormWizzardSHPImport& f = *w.form;
    // The map draws into a window handle, so the Qt widget behind that handle is fetched in order
    // to grab its picture.
    QWidget* panel = WidgetFromWindow(ControlWindow(f.pSRMMap));
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(w.Load(DoseFile(dir)), 2) << w.LastBox().c_str();
    CGBDMap& map = f.Preview();
    EXPECT_EQ(map.GetWindowWidth(), f.pSRMMap->Width());
    EXPECT_EQ(map.GetWindowHeight(), f.pSRMMap->Height());

    // The pixel at the middle of area i (0.01 degrees wide, 0.02 apart).
    auto centre = [&](const QImage& img, int i) {
        const int x = map.WorldToScreenX(-60.6 + 0.02 * i + 0.005), y = map.WorldToScreenY(-33.9 + 0.005);
        // The check reports a point outside the picture, and the clamping on the next line keeps
        // the pixel read within it even then.
        EXPECT_TRUE(x > 0 && x < img.width() && y > 0 && y < img.height()) << x << "," << y;
        return At(img, std::clamp(x, 0, img.width() - 1), std::clamp(y, 0, img.height() - 1));
    };
    const TColor background = map.WhiteBackground ? clWhite : clBlack;

    // The redraw waits for the paint; the paint shows every area.
    f.lvDBF->ClickColumn(w.Column("TEN"));
    ASSERT_EQ(w.Dose(0, 2), 70);
    // Choosing a column only marks the map for redrawing. The grab below makes the panel paint,
    // and that paint carries out the pending redraw, so the two checks have to stand on either
    // side of it.
    EXPECT_TRUE(map.IsRedrawPending());
    const QImage dosed = panel->grab().toImage();
    EXPECT_FALSE(map.IsRedrawPending());
    dosed.save(QString::fromStdString((dir / "preview-dosed.png").string()));
    EXPECT_EQ(At(dosed, 0, 0), background);
    EXPECT_EQ(At(dosed, dosed.width() - 1, dosed.height() - 1), background);
    // Doses 55, 62 and 70 of product 1: the dose scale's colours at 80 %
    // over the background, the largest dose at the top of the scale.
    const TColor c0 = centre(dosed, 0), c1 = centre(dosed, 1), c2 = centre(dosed, 2);
    for (TColor c : {c0, c1, c2}) EXPECT_NE(c, background);
    EXPECT_NE(c0, c2);
    // The colour of the last step of a scale of ten, which the largest dose of the map, 70, is
    // expected to have.
    const TColor top = CSeedRateMap::DisplayColor(9, 9);
    auto blend = [&](int shift) {
        const int fg = (top >> shift) & 0xFF, bg = (background >> shift) & 0xFF;
        // The mix for one channel in whole numbers: over a black background 255 becomes 255 * 80 /
        // 100 = 204. The checks below allow a difference of 2 for rounding in the drawing.
        return (fg * 80 + bg * 20) / 100;
    };
    EXPECT_NEAR(c2 & 0xFF, blend(0), 2);
    EXPECT_NEAR((c2 >> 8) & 0xFF, blend(8), 2);
    EXPECT_NEAR((c2 >> 16) & 0xFF, blend(16), 2);
    // The whole wizard on this page, for people to look at.
    f.SetVisible(true);
    QApplication::processEvents();
    f.Widget()->grab().save(QString::fromStdString((dir / "wizard-preview.png").string()));
    f.SetVisible(false);

    // Removing the choice takes the doses away again, and the next paint
    // shows it.
    f.lvDBF->ClickColumn(w.Column("TEN"));
    ASSERT_EQ(w.Dose(0, 2), -1);
    const QImage bare = panel->grab().toImage();
    bare.save(QString::fromStdString((dir / "preview-bare.png").string()));
    // Compared with the dosed picture and not with the background, so the test does not fix how an
    // area without a dose is drawn.
    EXPECT_NE(centre(bare, 2), c2);
}

TEST(FormShpImport, ClosingRestoresTheWorkingFolder)
{
    // A file dialog that moves the process into the folder it browsed.
    struct BrowsingHost : ScriptedUiHost {
        fs::path browsed;
        bool FileDialog(FileDialogRequest& request) override
        {
            // The move happens before the queued answer is given, so the process is already in the
            // other folder when the form receives the file name.
            fs::current_path(browsed);
            return ScriptedUiHost::FileDialog(request);
        }
    };
    test_common::EnsureQtApp();
    const fs::path dir = test_common::TestScratchDir("form_shp_import");
    const fs::path start = dir / "inicio", other = dir / "otra";
    fs::create_directories(start);
    fs::create_directories(other);
    // The folder belongs to the whole process, so it is noted here and set back at the end for the
    // tests that run afterwards.
    const fs::path before = fs::current_path();
    BrowsingHost host;
    host.browsed = other;
    SetUiHost(&host);
    {
        TFormWizzardSHPImport form(nullptr, TShpImportServices{});
        // Set after the form is built and before Execute, so the folder expected back is the one
        // current when the run starts and not the one at construction.
        fs::current_path(start);
        host.QueueFile((other / "campo.shp").string().c_str());
        WhenModal(form, [&] {
            form.btnNext->Click();
            form.btnFindSHP->Click();
            EXPECT_EQ(fs::current_path(), other) << "the dialog moved the process";
            // The first Cancel leads to the last page and the second one closes the form, which
            // lets Execute return.
            form.btnCancel->Click();
            form.btnCancel->Click();
        });
        EXPECT_FALSE(form.Execute(nullptr));
        EXPECT_EQ(fs::current_path(), start);
    }
    SetUiHost(nullptr);
    fs::current_path(before);
}
