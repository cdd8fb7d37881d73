/*
 * Checks the coordinate system object, the transform between two such systems, and the areas that
 * are carried through it. A system is set up by kind, ellipsoid and zone, or read from a single
 * line of text. That same line is what the binary record holds, so text, record and copy are
 * compared with one another. Much of the rest is about failure: a line, record or point array that
 * cannot be handled must leave the system or the points exactly as they were. The areas at the end
 * also compute their extents on demand, steered by a dirty flag.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "common/CommaLocale.h"
#include "common/Require.h"
#include "foundation/MemStream.h"
#include "gis/GISObjectArea.h"
#include "gis/Projection.h"

namespace {

// The fields are kind, code, quoted name, the ellipsoid in braces, false easting, false northing,
// scale, one more number, and the parameters of the kind in brackets. The ellipsoid starts with -1
// here, while one taken from the table by name carries its number, 13.
const char* kDefaultText =
    "7,4,\"WGS84.\",{-1,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"},"
    "0.00000000000,0.00000000000,1.00000000000,1.00000000000,[]";
// The brackets hold the zone and the north flag, so [20,0] is zone 20 south.
const char* kTargetText =
    "5,4,\"UTM Argentina.\",{13,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"},"
    "500000.00000000000,10000000.00000000000,0.99960000000,1.00000000000,[20,0]";
const char* kSourceText =
    "7,4,\"WGS84.\",{13,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"},"
    "0.00000000000,0.00000000000,1.00000000000,1.00000000000,[]";
const char* kClrk = "{13,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"}";

// The two systems of the GPS settings' defaults, built step by step.
void MakeDefaults(CProjection& target, CProjection& source)
{
    CEllipsoidArray table;
    const CEllipsoid* clrk = table.FindByName("clrk66");
    // The kind comes first because setting it resets the parameters; a zone set earlier would be
    // lost.
    target.SetType(PRJ_UTM);
    target.SetEllipsoid(*clrk);
    ASSERT_TRUE(target.SetUTMZone(20, false));
    target.SetName("UTM Argentina.");
    source.SetType(PRJ_GEOGRAPHIC);
    source.SetEllipsoid(*clrk);
    source.SetName("WGS84.");
}

std::string Line(int kind, const char* numbers, const char* params, const char* name = "X")
{
    // Line(5, "0,0,1,1", "20,0") gives 5,4,"X",{...},0,0,1,1,[20,0].
    return std::to_string(kind) + ",4,\"" + name + "\"," + kClrk + "," + numbers + ",[" + params + "]";
}

} // namespace

TEST(Projection, GoldenLinesRoundTripAlsoUnderCommaLocale)
{
    CommaLocale loc;
    TELLURION_REQUIRE(loc.Active(), "a comma-decimal locale (es_AR.UTF-8)");
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    // Proves that printf really writes a comma now. Without this the comparisons below could pass
    // and say nothing about the locale.
    ASSERT_STREQ(probe, "2,5");

    EXPECT_EQ(CProjection().GetText(), kDefaultText);
    CProjection target, source;
    MakeDefaults(target, source);
    EXPECT_EQ(target.GetText(), kTargetText);
    EXPECT_EQ(source.GetText(), kSourceText);

    for (const CProjection* written : {&target, &source}) {
        CProjection back;
        // The receiving object is a fresh default, so all that matches afterwards came out of the
        // text.
        ASSERT_TRUE(back.SetText(written->GetText()));
        EXPECT_EQ(back.GetText(), written->GetText());
        EXPECT_TRUE(back.IsEqual(written));
        EXPECT_TRUE(written->IsEqual(&back));
    }

    // Every kind with a projection object survives its text and the record.
    const std::string lines[] = {
        Line(1, "1000.00000000000,2000.00000000000,0.99991200000,1.00000000000", "-60.50000000000,-38.25000000000"),
        Line(2, "0.00000000000,0.00000000000,0.99991200000,1.00000000000", "-66.50000000000,46.50000000000"),
        Line(3, "0.00000000000,0.00000000000,0.99991200000,1.00000000000", "-63.00000000000,47.25000000000"),
        Line(4, "100000.00000000000,5.00000000000,0.99950000000,1.00000000000", "-69.000000000000"),
        Line(5, "500000.00000000000,0.00000000000,0.99960000000,1.00000000000", "19,1"),
        Line(6, "8500000.00000000000,0.00000000000,0.99990000000,1.00000000000", "8,1"),
        Line(8, "0.00000000000,0.00000000000,1.00000000000,1.00000000000", ""),
    };
    // For kinds 5 and 6 the lines carry the very numbers that their zone sets. Other numbers would
    // be replaced on reading, and the text would not come back the same.
    for (const std::string& t : lines) {
        CProjection p;
        ASSERT_TRUE(p.SetText(t)) << t;
        EXPECT_EQ(p.GetText(), t);
        CMemoryStream s;
        EXPECT_TRUE(p.Write(s));
        // The record takes six bytes more than the text, so a change of its layout shows up here.
        EXPECT_EQ(s.GetSize(), 5 + t.size() + 1);
        CProjection r;
        ASSERT_TRUE(r.Read(s)) << t;
        EXPECT_TRUE(r.IsEqual(&p)) << t;
        // Read must consume the whole record and stop right behind it, or whatever follows in a
        // stream would be read from the wrong place.
        EXPECT_EQ(s.GetReadPos(), static_cast<int32_t>(s.GetSize()));
        CProjection c(p);
        EXPECT_TRUE(c.IsEqual(&p)) << t;
        EXPECT_EQ(c.GetText(), t);
    }
}

TEST(Projection, ParametersThatTheKindTakes)
{
    CProjection p;
    // Kind 4 keeps its false origin; kind 5 takes it from the zone.
    ASSERT_TRUE(p.SetText(Line(4, "100000,0,0.9999,1", "-63")));
    EXPECT_EQ(p.FalseEasting, 100000.0);
    EXPECT_DOUBLE_EQ(p.CentralMeridian, -63.0);
    // The text asks for false easting 123 and scale 0.5, and zone 20 south overrides both.
    ASSERT_TRUE(p.SetText(Line(5, "123,0,0.5,1", "20,0")));
    EXPECT_EQ(p.FalseEasting, 500000.0);
    EXPECT_EQ(p.FalseNorthing, 10000000.0);
    EXPECT_EQ(p.ScaleFactor, 0.9996);
    // Kind 2 ignores the origin of the text.
    ASSERT_TRUE(p.SetText(Line(2, "0,0,1,1", "10,10")));
    EXPECT_DOUBLE_EQ(p.OriginLongitude, -66.5);
    // The scale of 1 in the text is ignored as well.
    EXPECT_EQ(p.ScaleFactor, 0.999912);

    // Kind 6 right after a reset keeps the generic values until a zone comes.
    p.SetType(PRJ_MTM);
    EXPECT_EQ(p.ScaleFactor, 0.9999);
    EXPECT_EQ(p.FalseEasting, 304800.0);
    EXPECT_EQ(p.CentralMeridian, 0.0);
    ASSERT_TRUE(p.SetText(Line(6, "0,0,1,1", "8,1")));
    EXPECT_DOUBLE_EQ(p.CentralMeridian, -73.5);
    EXPECT_EQ(p.FalseEasting, 8500000.0);

    // A geographic system measures on WGS-84 whatever ellipsoid it names.
    CProjection g;
    EXPECT_EQ(g.GetProjectionBase(), g.Projection);
    // A degree of longitude at 34 degrees south is about 92.4 km, so the answer is in metres and
    // not in degrees.
    EXPECT_GT(g.Distance(-63, -34, -62, -34), 92000.0);
    g.SetType(0);
    EXPECT_EQ(g.Projection, nullptr);
    EXPECT_EQ(g.GetProjectionBase(), &g.Geographic);
    // With no projection object the distance is zero, even though GetProjectionBase still hands
    // out the geographic one.
    EXPECT_EQ(g.Distance(-63, -34, -62, -34), 0.0);
}

TEST(Projection, FailedSetTextLeavesTheSystemUnchanged)
{
    // The calls of Line cover unknown kinds, a zone above 60, too few parameters (a zone without
    // its flag, a longitude without its latitude), three numbers in place of four, and a number
    // that does not parse.
    const std::string bad[] = {
        Line(0, "0,0,1,1", ""),
        Line(9, "0,0,1,1", ""),
        Line(5, "0,0,1,1", "61,0"),
        Line(5, "0,0,1,1", "20"),
        Line(1, "0,0,1,1", "-60"),
        Line(4, "0,0,1,1", ""),
        Line(4, "0,0,1", "-63"),
        Line(4, "0,x,1,1", "-63"),
        "5,\"n\"," + std::string(kClrk) + ",0,0,1,1,[20,0",            // no closing bracket
        "5,\"n\"," + std::string(kClrk) + ",0,0,1,1,20,0]",            // no opening bracket
        "5,\"n\",13,6378206.4,0.0034,\"clrk66\",\"C\"},0,0,1,1,[20,0]",  // no opening brace
        "5,4,\"n," + std::string(kClrk) + ",0,0,1,1,[20,0]",           // a quote missing
        "5,\"n\",{13,6378206.4,0.0034,clrk66,C},0,0,1,1,[20,0]",         // ellipsoid without quotes
        "5,\"n\"," + std::string(kClrk) + ",0,0,1,1,[20,0]",           // no code
        "",
    };
    CProjection target, source;
    MakeDefaults(target, source);
    for (const std::string& t : bad) {
        CProjection p;
        // Starting from a filled system and not from a default makes a partly applied line
        // visible: any field taken over before the error would change the text.
        ASSERT_TRUE(p.Copy(&target));
        EXPECT_FALSE(p.SetText(t)) << t;
        EXPECT_EQ(p.GetText(), kTargetText) << t;
        EXPECT_TRUE(p.IsEqual(&target)) << t;
        // IsEqual ignores names, so the short name is looked at on its own.
        EXPECT_EQ(p.Ellipsoid.ShortName, "clrk66") << t;
    }

    // A damaged "PROJ" record leaves the system as it was too; another tag
    // is not read at all.
    CMemoryStream s;
    s.WriteStr("PROJ");
    // Zone 99 makes the text invalid while the tag in front of it is right.
    s.WriteString(Line(5, "0,0,1,1", "99,0"));
    s.WriteStr("DGR ");
    CProjection p;
    ASSERT_TRUE(p.Copy(&target));
    EXPECT_FALSE(p.Read(s));
    EXPECT_TRUE(p.IsEqual(&target));
    const int32_t pos = s.GetReadPos();
    EXPECT_FALSE(p.Read(s));
    // The read position must stay put on a foreign tag, so that another reader can still take it.
    EXPECT_EQ(s.GetReadPos(), pos);
}

TEST(Projection, EqualityIgnoresNamesOnly)
{
    CProjection a, b;
    b.SetName("otro");
    b.Ellipsoid.ShortName = "x";
    EXPECT_TRUE(a.IsEqual(&b));
    // The code counts in the comparison, unlike the names changed above.
    b.Code = 5;
    EXPECT_FALSE(a.IsEqual(&b));

    CProjection t1, t2, s;
    MakeDefaults(t1, s);
    MakeDefaults(t2, s);
    EXPECT_TRUE(t1.IsEqual(&t2));
    ASSERT_TRUE(t2.SetUTMZone(21, false));
    EXPECT_FALSE(t1.IsEqual(&t2));
    EXPECT_FALSE(t2.SetUTMZone(0, false));
    // The refused zone 0 leaves zone 21 in force.
    EXPECT_EQ(t2.UTMZone, 21);

    CProjection k0a, k0b;
    k0a.SetType(0);
    k0b.SetType(0);
    // Systems without a projection object never compare equal, not even two that were set up in
    // the same way.
    EXPECT_FALSE(k0a.IsEqual(&k0b));
    EXPECT_FALSE(a.IsEqual(nullptr));
    EXPECT_FALSE(a.Copy(nullptr));
}

TEST(CCS2CS, GeographicToUTMAndAllOrNothing)
{
    CProjection target, source;
    MakeDefaults(target, source);
    CCS2CS cs;
    ASSERT_TRUE(cs.SetSource(&source));
    ASSERT_TRUE(cs.SetTarget(&target));

    double x = -63.0, y = -34.0;
    ASSERT_TRUE(cs.Transform(&x, &y));
    // The point lies on the central meridian of zone 20, so its easting is the false easting with
    // no rounding at all.
    EXPECT_EQ(x, 500000.0);
    double q[] = {-63.0, -34.0};
    ASSERT_EQ(target.Projection->Forward(q, 1), PROJ_OK);
    // From a geographic source the transform must give exactly what the target's own Forward
    // gives.
    EXPECT_EQ(y, q[1]);

    // A point out of the transverse Mercator range fails the whole array.
    std::vector<double> pts = {-63.0, -34.0, -62.0, 89.5, -61.0, -30.0};
    const std::vector<double> before = pts;
    // Forward on its own would convert the first pair and zero the second before stopping.
    // Transform must hide that and hand back the input.
    EXPECT_FALSE(cs.Transform(pts.data(), 3));
    EXPECT_EQ(pts, before);
    double bx = -62.0, by = 89.5;
    EXPECT_FALSE(cs.Transform(&bx, &by));
    EXPECT_EQ(by, 89.5);

    // A side without a projection object fails and touches nothing.
    CCS2CS none;
    // The source is changed through the pointer that GetSource returns, so that pointer must refer
    // to the system Transform uses.
    none.GetSource()->SetType(0);
    EXPECT_FALSE(none.Transform(pts.data(), 3));
    EXPECT_EQ(pts, before);

    // And back.
    CCS2CS back;
    ASSERT_TRUE(back.SetSource(&target));
    ASSERT_TRUE(back.SetTarget(&source));
    double r[] = {x, y};
    ASSERT_TRUE(back.Transform(r, 1));
    EXPECT_NEAR(r[0], -63.0, 1e-9);
    EXPECT_NEAR(r[1], -34.0, 1e-9);

    CCS2CS copy;
    ASSERT_TRUE(copy.Copy(&cs));
    EXPECT_TRUE(copy.GetTarget()->IsEqual(&target));
    EXPECT_TRUE(copy.GetSource()->IsEqual(&source));
}

namespace {

// Plays a derived area whose extents are worked out on demand. Clearing GeometryDirty marks them
// as done, and the counter shows how often the work was repeated.
class FilledArea : public CGISObjectArea {
public:
    void UpdateExtents() override
    {
        ++updates;
        MinX = 1;
        MinY = 2;
        MaxX = 3;
        MaxY = 4;
        GeometryDirty = 0;
    }
    int updates = 0;
};

} // namespace

TEST(GISObjectArea, EmptinessInflateAndTransform)
{
    EXPECT_TRUE(CGISObjectArea().IsEmpty());
    // A width alone is not enough: zero height makes the area empty.
    EXPECT_TRUE(CGISObjectArea(0, 0, 10, 0).IsEmpty());
    EXPECT_FALSE(CGISObjectArea().Inflate(0.1));

    CGISObjectArea a(0, 0, 10, 20);
    // The factor applies to each side. A width of 10 moves left and right by 1, a height of 20
    // moves bottom and top by 2.
    EXPECT_TRUE(a.Inflate(0.1));
    EXPECT_DOUBLE_EQ(a.MinX, -1);
    EXPECT_DOUBLE_EQ(a.MinY, -2);
    EXPECT_DOUBLE_EQ(a.MaxX, 11);
    EXPECT_DOUBLE_EQ(a.MaxY, 22);
    CGISObjectArea b(0, 0, 10, 20);
    // Taking half the size off each side shrinks the area to the point (5, 10). The result is
    // stored even though the answer is false.
    EXPECT_FALSE(b.Inflate(-0.5));
    EXPECT_EQ(b.MinX, 5);
    EXPECT_EQ(b.MaxY, 10);

    CProjection geo, target, source;
    MakeDefaults(target, source);
    CGISObjectArea c(-63.5, -34.5, -62.5, -33.5);
    // Equal systems leave the corners bit for bit alone.
    EXPECT_TRUE(c.Transform(&geo, &geo));
    EXPECT_EQ(c.MinX, -63.5);
    EXPECT_EQ(c.MaxY, -33.5);
    // Half a degree is about 46 km here, so the eastings fall some 46 km to either side of 500000.
    EXPECT_TRUE(c.Transform(&source, &target));
    EXPECT_GT(c.MinX, 400000.0);
    EXPECT_LT(c.MaxX, 600000.0);

    CProjection broken;
    broken.SetType(0);
    CGISObjectArea d(-63.5, -34.5, -62.5, -33.5);
    EXPECT_FALSE(d.Transform(&broken, &target));
    EXPECT_EQ(d.MinX, -63.5);

    FilledArea f;
    // IsEmpty must notice the flag and call UpdateExtents before it judges.
    f.GeometryDirty = 1;
    EXPECT_FALSE(f.IsEmpty());
    EXPECT_EQ(f.MaxY, 4);
    EXPECT_TRUE(f.Inflate(0.5));
    // The width is 2, so each side moves by 1 and MaxX goes from 3 to 4. Inflate finds the flag
    // already cleared, which is why the counter stays at one.
    EXPECT_EQ(f.MaxX, 4);
    EXPECT_EQ(f.updates, 1);
}
