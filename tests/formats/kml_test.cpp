/*
 * Builds KML element trees with the CKMLObject methods and compares either the stored values or
 * the exact text that Write and SaveFile produce. The Add methods append a child and return it, so
 * calls can be chained downwards and children are then found by position; an argument that yields
 * no element therefore shifts those after it. Escaping and the change to UTF-8 are checked in
 * saved output, and the last test also hands a whole document to external XML and GIS tools.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "FormatsTestUtil.h"
#include "common/Require.h"
#include "formats/Kml.h"

using namespace fmt_test;

namespace {

// The lines a subtree writes, CR LF ends kept.
std::string Written(const CKMLObject& e, int depth)
{
    // The stream allocates the buffer and sets both variables, but they are only dependable after
    // a flush or close. That is why fclose comes before the string is built, and why the buffer is
    // released with free.
    char* buf = nullptr;
    size_t len = 0;
    FILE* fp = open_memstream(&buf, &len);
    EXPECT_TRUE(e.Write(fp, depth));
    fclose(fp);
    std::string s(buf, len);
    free(buf);
    return s;
}

const char kRootStart[] =
    "<kml xmlns=\"http://earth.google.com/kml/2.1\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://earth.google.com/kml/2.1 http://code.google.com/apis/kml/schema/kml21.xsd\">";

}  // namespace

// Pins the exact bytes of an untouched document: CR LF after every line and one space of
// indentation per level.
TEST(Kml, NewDocumentIsEightLines)
{
    std::string dir = ScratchDir("kml_new");
    CKML kml;
    ASSERT_TRUE(kml.SaveFile((dir + "/a.kml").c_str()));
    EXPECT_EQ(ReadFile(dir + "/a.kml"), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") + kRootStart +
                                            "\r\n <Document>\r\n  <visibility>1</visibility>\r\n  <open>1</open>\r\n"
                                            "  <name>Tellurion</name>\r\n </Document>\r\n</kml>\r\n");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(ListDir(dir).size(), 1u);
}

TEST(Kml, SaveFileRefusesShortNamesAndMissingFolders)
{
    std::string dir = ScratchDir("kml_names");
    const std::string cwd = std::filesystem::current_path().string();
    // Bare file names are needed here, since a folder in front would make even "a.k" a long path.
    // The working directory belongs to the whole process, so it is put back at the end for the
    // other tests.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    CKML kml;
    EXPECT_FALSE(kml.SaveFile("a.k"));
    EXPECT_FALSE(FileExists(dir + "/a.k"));
    EXPECT_TRUE(kml.SaveFile("a.kml"));
    EXPECT_TRUE(FileExists(dir + "/a.kml"));
    EXPECT_FALSE(kml.SaveFile((dir + "/missing/b.kml").c_str()));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(Kml, TrackPlacemarkLines)
{
    CKML kml;
    // Points are pairs of longitude and latitude, and the count passed below is of points, not of
    // doubles.
    const double pts[] = {-58.5, -34.25, -58.25, -34.125};
    CKMLObject* doc = kml.GetDocument();
    CKMLObject* pm = doc->AddTrackPlacemark(pts, 2, "lote1", "Lote 1");
    // A new document already holds visibility, open and name, so the first element added is child
    // 3.
    ASSERT_EQ(pm, doc->GetChild(3));
    EXPECT_EQ(Written(*pm, 2),
              "  <Placemark>\r\n"
              "   <name>Lote 1</name>\r\n"
              "   <visibility>1</visibility>\r\n"
              "   <open>1</open>\r\n"
              "   <styleUrl>#lote1</styleUrl>\r\n"
              "   <LineString>\r\n"
              "    <coordinates>-58.50000000,-34.25000000,0.0 -58.25000000,-34.12500000,0.0</coordinates>\r\n"
              "   </LineString>\r\n"
              "  </Placemark>\r\n");
}

TEST(Kml, ElementBuilders)
{
    CKMLObject root(nullptr, "r", "");
    // Colours become eight lowercase hex digits with the highest byte first, and zeros are kept: 0
    // gives "00000000".
    EXPECT_EQ(root.AddColor(0x7F0000FFu)->value, "7f0000ff");
    EXPECT_EQ(root.AddColor(0)->value, "00000000");
    EXPECT_EQ(root.AddColorMode(1)->value, "random");
    uint32_t before = root.GetCount();
    // An unknown colour mode adds nothing and returns null, so its result cannot be chained. An
    // unknown altitude mode, in contrast, falls back to clampToGround and still adds its element.
    EXPECT_EQ(root.AddColorMode(2), nullptr);
    EXPECT_EQ(root.GetCount(), before);
    for (int mode : {0, 3, -1})
        EXPECT_EQ(root.AddAltitudeMode(mode)->value, "clampToGround");
    EXPECT_EQ(root.AddAltitudeMode(1)->value, "relativeToGround");
    EXPECT_EQ(root.AddAltitudeMode(2)->value, "absolute");
    EXPECT_EQ(root.AddWidth(3)->value, "3");

    // An empty id leaves the attribute out altogether, so the tag is a plain <Style>.
    CKMLObject* style = root.AddStyle("");
    // The final 2 leaves no trace in the output: only colour, fill and outline are written.
    style->AddPolyStyle(0x80FF0000u, 1, 0, 2);
    EXPECT_EQ(Written(*style, 0), "<Style>\r\n <PolyStyle>\r\n  <color>80ff0000</color>\r\n  <fill>1</fill>\r\n"
                                  "  <outline>0</outline>\r\n </PolyStyle>\r\n</Style>\r\n");
    CKMLObject* line = root.AddStyle("s1")->AddLineStyle(0xFF00FF00u, 2, 1);
    EXPECT_EQ(line->parent->attributes, "id=\"s1\"");
    EXPECT_EQ(Written(*line, 0), "<LineStyle>\r\n <color>ff00ff00</color>\r\n <width>2</width>\r\n"
                                 " <altitudeMode>relativeToGround</altitudeMode>\r\n <extrude>1</extrude>\r\n"
                                 "</LineStyle>\r\n");

    // Empty name and description produce no elements, while the two flags are written even when 0.
    CKMLObject* folder = root.AddFolder("", "", 0, 1);
    EXPECT_EQ(Written(*folder, 0), "<Folder>\r\n <visibility>0</visibility>\r\n <open>1</open>\r\n</Folder>\r\n");
    EXPECT_EQ(Written(*root.AddPlacemark("p", "d"), 0),
              "<Placemark>\r\n <name>p</name>\r\n <description>d</description>\r\n <visibility>1</visibility>\r\n"
              " <open>1</open>\r\n</Placemark>\r\n");

    CKMLObject empty(nullptr, "e", "");
    // A null array is acceptable with a count of 0. The coordinates element is still written, as
    // an opening and closing pair with nothing between.
    empty.AddLineString(nullptr, 0);
    EXPECT_EQ(Written(empty, 0), "<e>\r\n <LineString>\r\n  <coordinates></coordinates>\r\n </LineString>\r\n</e>\r\n");
}

TEST(Kml, CoordinatesAndPolygonRings)
{
    CKMLObject root(nullptr, "r", "");
    const double one[] = {-58.5, -34.25};
    // With the flag set, the first point is repeated at the end to close the ring and the height
    // is 30.0, so even a single point comes out twice.
    root.AddCoordinates(one, 1, true);
    EXPECT_EQ(root.GetChild(0)->value, "-58.50000000,-34.25000000,30.0 -58.50000000,-34.25000000,30.0");
    // With no points there is no first one to repeat, so the value has to stay empty although
    // closing is asked for.
    root.AddCoordinates(one, 0, true);
    root.AddCoordinates(one, 0, false);
    EXPECT_EQ(root.GetChild(1)->value, "");
    EXPECT_EQ(root.GetChild(2)->value, "");
    root.AddPoint(1.5, -2.25, 3);
    EXPECT_EQ(root.GetChild(3)->GetChild(0)->value, "1.50000000,-2.25000000,3.00000000");

    double pts[18];
    for (int i = 0; i < 9; ++i) {
        pts[2 * i] = i;
        pts[2 * i + 1] = 10 + i;
    }
    // Each entry is the index of a ring's first point, and a ring runs up to the next start or the
    // end of the points. Here points 0 to 4 form the outer ring and 5 to 8 the inner one, each
    // closed by its own first point.
    const uint32_t starts[] = {0, 5};
    CKMLObject poly(nullptr, "p", "");
    poly.AddPolygon(pts, 9, starts, 2, 2);
    CKMLObject* polygon = poly.GetChild(0);
    ASSERT_EQ(polygon->GetCount(), 4u);
    EXPECT_EQ(polygon->GetChild(0)->value, "absolute");
    EXPECT_EQ(polygon->GetChild(1)->name, "extrude");
    EXPECT_EQ(polygon->GetChild(2)->name, "outerBoundaryIs");
    EXPECT_EQ(polygon->GetChild(2)->GetChild(0)->GetChild(0)->value,
              "0.00000000,10.00000000,30.0 1.00000000,11.00000000,30.0 2.00000000,12.00000000,30.0 "
              "3.00000000,13.00000000,30.0 4.00000000,14.00000000,30.0 0.00000000,10.00000000,30.0");
    EXPECT_EQ(polygon->GetChild(3)->name, "innerBoundaryIs");
    EXPECT_EQ(polygon->GetChild(3)->GetChild(0)->GetChild(0)->value,
              "5.00000000,15.00000000,30.0 6.00000000,16.00000000,30.0 7.00000000,17.00000000,30.0 "
              "8.00000000,18.00000000,30.0 5.00000000,15.00000000,30.0");

    // Part starts past the points give empty rings instead of reading beyond them.
    const uint32_t bad[] = {0, 40};
    CKMLObject poly2(nullptr, "p", "");
    poly2.AddPolygon(pts, 9, bad, 2, 0);
    // The inner ring's elements are still created, so child 3 exists and only its coordinates are
    // empty.
    EXPECT_EQ(poly2.GetChild(0)->GetChild(3)->GetChild(0)->GetChild(0)->value, "");
    CKMLObject none(nullptr, "p", "");
    // Zero parts give no Polygon element at all, rather than one without an outer boundary.
    none.AddPolygon(pts, 9, starts, 0, 0);
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST(Kml, NumbersIgnoreTheProcessLocale)
{
    CommaLocale comma;
    // The check means nothing unless the comma locale is really in force. Under it, ordinary
    // formatting would turn 0.5 into "0,5", and since KML separates coordinates with commas, one
    // number would read as two.
    TELLURION_REQUIRE(comma.Active(), "a comma-decimal locale (es_AR.UTF-8)");
    CKMLObject root(nullptr, "r", "");
    root.AddPoint(-58.125, 1e6, 0.5);
    EXPECT_EQ(root.GetChild(0)->GetChild(0)->value, "-58.12500000,1000000.00000000,0.50000000");
}

// Texts with markup characters and cp1252 letters come out as well-formed
// UTF-8 XML that the GIS tools read.
TEST(Kml, EscapedUtf8DocumentPassesRealTools)
{
    std::string dir = ScratchDir("kml_tools");
    std::string path = dir + "/mapa.kml";
    CKML kml;
    CKMLObject* doc = kml.GetDocument();
    doc->AddStyle("a\"<b>&")->AddLineStyle(0xFF0000FFu, 2, 0);
    // "Mapa de Dosificación" with ó as the cp1252 byte 0xF3.
    CKMLObject* folder = doc->AddFolder("Mapa de Dosificaci\xF3n", "R&D <lote> \"1\"\x01", 1, 1);
    const double a[] = {-60.0, -33.0, -60.1, -33.1};
    folder->AddTrackPlacemark(a, 2, "a\"<b>&", "Lote <1> & 2");
    CKMLObject* pm = folder->AddPlacemark("Punto", "");
    pm->AddPoint(-60.05, -33.05, 0);
    // The ring is given open, with four corners; AddPolygon supplies the closing point.
    const double ring[] = {-60, -33, -60, -33.2, -60.2, -33.2, -60.2, -33};
    const uint32_t starts[] = {0};
    folder->AddPlacemark("Zona", "")->AddPolygon(ring, 4, starts, 1, 0);
    ASSERT_TRUE(kml.SaveFile(path.c_str()));

    std::string text = ReadFile(path);
    EXPECT_NE(text.find("<name>Mapa de Dosificaci\xC3\xB3n</name>"), std::string::npos);
    EXPECT_NE(text.find("<description>R&amp;D &lt;lote&gt; \"1\"</description>"), std::string::npos);
    // Quotes are escaped inside an attribute but left as they are in element text, so the id and
    // the styleUrl differ in the file yet match once parsed.
    EXPECT_NE(text.find("<Style id=\"a&quot;&lt;b&gt;&amp;\">"), std::string::npos);
    EXPECT_NE(text.find("<styleUrl>#a\"&lt;b&gt;&amp;</styleUrl>"), std::string::npos);

    std::string out;
    // xmllint only judges whether the XML is well-formed; ogrinfo then shows that the content is
    // understood as map data.
    EXPECT_EQ(RunTool({"xmllint", "--noout", path}, &out), 0) << out;
    ASSERT_EQ(RunTool({"ogrinfo", "-ro", "-al", "-so", path}, &out), 0) << out;
    EXPECT_NE(out.find("Layer name: Mapa de Dosificaci\xC3\xB3n"), std::string::npos) << out;
    // The folder is read as one layer, and its track, point and polygon are the three features.
    EXPECT_NE(out.find("Feature Count: 3"), std::string::npos) << out;
}
