// The seeding map of the current selection as an ESRI shapefile: one table
// row and one shape per seeded point, as points or as swath rectangles.
#include <cmath>

#include "formats/Dbf.h"
#include "formats/ShpWriter.h"
#include "foundation/Files.h"
#include "gis/Projection.h"
#include "gis/ProjectionBase.h"
#include "seedlog/GBDRecord.h"

namespace {

bool IsGeographicType(int type) { return type == PRJ_GEOGRAPHIC || type == PRJ_GEOGRAPHIC_2; }

// The swath width q (metres) at the point (lon, lat) in degrees, in degrees:
// q metres east and q metres north of the point in its own UTM zone,
// carried back; the larger of the longitude and latitude differences. The
// two moves are taken apart, so the grid's convergence does not add one to
// the other. 0 when the point does not convert.
double SwathDegrees(double lon, double lat, double q)
{
    int zone = int(std::floor((lon + 180.0) / 6.0)) + 1;
    if (zone < 1) zone = 1;
    if (zone > 60) zone = 60;
    CCS2CS toUtm;
    toUtm.GetSource()->SetType(PRJ_GEOGRAPHIC);
    toUtm.GetTarget()->SetType(PRJ_UTM);
    if (!toUtm.GetTarget()->SetUTMZone(zone, lat >= 0.0)) return 0.0;
    double p[6] = {lon, lat, 0.0, 0.0, 0.0, 0.0};
    if (!toUtm.Transform(p, 1)) return 0.0;
    p[2] = p[0] + q;  // east
    p[3] = p[1];
    p[4] = p[0];      // north
    p[5] = p[1] + q;
    CCS2CS back;
    back.SetSource(toUtm.GetTarget());
    back.GetTarget()->SetType(PRJ_GEOGRAPHIC);
    if (!back.Transform(p, 3)) return 0.0;
    const double w = std::max(std::fabs(p[2] - p[0]), std::fabs(p[5] - p[1]));
    return std::isfinite(w) ? w : 0.0;
}

} // namespace

bool CGBDRecord::ExportSHP(const AnsiString& file, int mode)
{
    CGBDRecordSel* all = GetSel(GBDSEL_ALL);
    if (GeometryDirty || AttributesDirty) UpdateSelections();
    if (all->GetCount() == 0) return false;
    if (mode != 0 && mode != 1) return false;

    CGBDRecordSel* fine = GetSel(GBDSEL_FINE);
    CGBDRecordSel* coarse = GetSel(GBDSEL_COARSE);
    fine->Refresh();
    coarse->Refresh();
    CGBDRecordSel* sel = all;
    if (fine->Enabled && fine->PointCount > 0) sel = fine;
    else if (coarse->Enabled && coarse->PointCount > 0) sel = coarse;
    sel->Refresh();
    if (sel->GetCount() == 0) return false;
    if (file.Length() == 0) return false;

    // The swath needs the implement of the first area's configuration.
    CGPSBinData* first = sel->GetAt(0);
    double swathM = 0.0;
    if (mode == 1) {
        if (first->Cfgs.GetCount() == 0) return false;
        const GBDCFG& c = *first->Cfgs[0];
        swathM = double(CfgValue(c, GBDCFG_ROWS2)) * double(CfgValue(c, GBDCFG_ROWSPACING)) * 0.001;
        if (!(swathM > 0.0)) return false;
    }

    const AnsiString dbfName = ReplaceFileExtension(file, ".dbf");
    const AnsiString shpName = ReplaceFileExtension(file, ".shp");
    const AnsiString shxName = ReplaceFileExtension(file, ".shx");

    CDBF dbf;
    if (!dbf.Create(dbfName)) return false;
    if (dbf.AddField("Densidad", CDBF::kNumber, 3, 0).IsNull() ||
        dbf.AddField("Velocidad", CDBF::kNumber, 5, 1).IsNull() ||
        dbf.AddField("Hora", CDBF::kChar, 8, 0).IsNull() || dbf.AddField("Fecha", CDBF::kChar, 10, 0).IsNull())
        return false;
    // Columns: 0 density, 1 speed, 2 time, 3 date.
    CDBF::RowWriter rows(dbf, {dbf.GetField(0), dbf.GetField(1), dbf.GetField(2), dbf.GetField(3)});
    if (!rows.IsValid()) return false;

    const CProjection* target = Settings.CS2CS.GetTarget();
    const ProjectionBase* inverse = IsGeographicType(target->Type) ? nullptr : target->GetProjectionBase();
    if (!IsGeographicType(target->Type) && !inverse) return false;

    CArray<Pnt> list;
    for (uint32_t a = 0; a < sel->GetCount(); ++a) {
        CGBDPoints& pts = sel->GetAt(a)->Points;
        int32_t start = 1;
        for (uint32_t i = 0; i < pts.GetPointCount(); ++i) {
            const GBDPOINT& p = *pts.GetAt(i);
            if (p.Seed == 0) {
                start = 1;
                continue;
            }
            double xy[2] = {p.X, p.Y};
            if (inverse && inverse->Inverse(xy, 1) != 0) return false;
            if (!rows.NewRow() || !rows.SetText(2, pts.GetTimeText(i).c_str()) ||
                !rows.SetText(3, pts.GetDateText(i).c_str()) || !rows.SetNumber(0, double(p.Seed)) ||
                !rows.SetNumber(1, double(p.Speed)))
                return false;
            list.Add(Pnt{xy[0], xy[1], 0.0, start});
            start = 0;
        }
    }

    bool ok;
    if (mode == 0) {
        ok = SaveSHPPoints(shpName.c_str(), shxName.c_str(), list);
    } else {
        // The points are written in degrees, so is the width: measured at the
        // first area's minimum point.
        const GBDPOINT* mn = first->Points.GetMinPoint();
        double xy[2] = {mn->X, mn->Y};
        if (inverse && inverse->Inverse(xy, 1) != 0) return false;
        const double width = SwathDegrees(xy[0], xy[1], swathM);
        if (!(width > 0.0)) return false;
        ok = SaveSHPPolygons(shpName.c_str(), shxName.c_str(), width, list);
    }
    const bool flushed = rows.Flush();
    const bool closed = dbf.Close();
    return ok && flushed && closed;
}
