// The prescription (dose) map of a project: areas of constant dose for up
// to four products, one polygon layer per product, each polygon's first
// value field holding its dose (-1 = none). Stored as the "SRM " record.
#pragma once

#include <cstdint>
#include <functional>

#include "gis/GISObject.h"
#include "gis/Polygon.h"
#include "gis/Projection.h"
#include "map/EditObj.h"

class CGISObjectArea;
class CKMLObject;
class CMemoryStream;
class CGISZoom;
class CZoom;
class DPoints;
class TCanvas;

class CSeedRateMap : public CGISObject {
public:
    static constexpr int kMaxProducts = 4;

    explicit CSeedRateMap(CGISObject* parent = nullptr);
    ~CSeedRateMap() override;
    CSeedRateMap(const CSeedRateMap&) = delete;
    CSeedRateMap& operator=(const CSeedRateMap&) = delete;

    // Marks both dirty bytes, then calls OnChange.
    void OnModified();
    void ResetExtents();
    // True when the polygons (of the current product, when one is current)
    // span a box of some width and height.
    bool UpdateExtents();
    bool IsEmpty() const;
    // At most four; layers removed from the end or appended. Answers the
    // layer count.
    int SetProductCount(unsigned n);
    // A polygon of the points with a dose of at most 9999 for product 0..3.
    bool AddArea(unsigned product, unsigned dose, const DPoints* points);
    // A deep copy of the source. The copy's editor is bound to the copy,
    // with nothing selected and no callbacks.
    void Copy(const CSeedRateMap& source);
    // All or nothing: false (nothing changed) when any layer cannot be
    // reprojected into the new system.
    bool SetProjection(const CProjection* projection);
    static bool ReprojectLayers(const CProjection* from, const CProjection* to, CGISPolygonLayerArray* layers);
    void Reset();
    bool Write(CMemoryStream& ms);
    // False only for another tag; at most four layers are kept.
    bool Read(CMemoryStream& ms);
    // The polygon's dose; -1 for a product or index out of range.
    double GetDose(int product, int index) const;
    void SetDose(int product, int index, double dose);
    // The one-byte code of a dose for a product's base and step: 0 for a
    // dose of 0 or less, else ((dose - base) * 16) / step (the dose raised
    // to the base first; dose - base without a step) limited to 1..254.
    static unsigned EncodeDose(int dose, unsigned base, unsigned step);
    // The dose a code stands for: -1 for 255 (no area), 0 for 0, else
    // ((code * step + 15) >> 4) + base.
    static int64_t DecodeDose(unsigned code, unsigned base, unsigned step);
    // Base, maximum and step of each product of the layers (null = own)
    // into the block (null = own): indexes 0-3 bases, 4-7 maximums, 8-11
    // steps. True when the list holds a layer.
    bool CalcDoseParams(const CGISPolygonLayerArray* layers = nullptr, uint32_t* params = nullptr);
    // The first product with more than one code (maximum above base), else
    // the first with a dose; -1 when none. It becomes the current product.
    int SelectProduct();

    // A polygon of 3 points or more, copied with its rings and dose into the
    // product's layer; null for a product above 3.
    DPolygon* AddPolygon(unsigned product, const DPolygon* polygon);
    bool RemovePolygon(const DPolygon* polygon);
    bool FindPolygon(int& product, int& index, const DPolygon* polygon) const;
    // Adds the dosed polygons of the other map (reprojected to this map's
    // system); false, nothing changed, when the other map is empty or cannot
    // be reprojected. True when polygons were added.
    bool Merge(const CSeedRateMap& other);

    // Draws the products of the layers (null = own) from their screen
    // points into the canvas rectangle. Modes 0, 1, 2 blend the dose colours
    // at 99, 80 and 60 % over the canvas (product -2 = the current one,
    // below 0 all); mode 3 writes raw codes, byte i of a pixel product i's
    // code, 255 where no dosed area lies.
    bool Draw(TCanvas* canvas, int left, int top, int right, int bottom, int mode,
              const CGISPolygonLayerArray* layers = nullptr, int product = -2);
    // The display colour (0x00BBGGRR) of a dose code among top codes.
    static TColor DisplayColor(unsigned code, unsigned top);
    // The class colour of a dose in KML order (aabbggrr, alpha 0).
    uint32_t DoseColor(int product, int dose) const;
    static AnsiString PolyStyleId(uint32_t color);
    // Adds the map's dose classes to the KML document (degrees; the view's
    // system tells the layers' one). False when nothing is added.
    bool ExportKML(CKMLObject* document, CGISZoom* view, unsigned opacity,
                   const CGISPolygonLayerArray* layers = nullptr, int product = -2);

    // Index of the topmost polygon of the product (-1 = current) whose
    // inside holds the centre of the world box; -1 when none.
    int HitTest(double x1, double y1, double x2, double y2, CZoom* view, int product = -1);
    // The dose of each product under the centre of the screen box; -1 where
    // none. True when any dose was found.
    bool GetDosesAt(int x1, int y1, int x2, int y2, CZoom* view, double out[4]);

    // Writes the monitor's prescription file (".srm") of the map on a grid
    // of cells of cellSize tenths of an arc-second (1..255) over the box
    // (null = the polygons' box grown by 10 % on every side), in the map's
    // coordinate system. The map and the box are left unchanged.
    bool GenerateSRMFile(AnsiString fileName, int cellSize, const CGISObjectArea* box = nullptr);
    // Adds one square polygon per cell and product of a prescription file.
    // All or nothing: a file that cannot be read whole leaves the map as it
    // was.
    bool ImportSRMFile(AnsiString fileName);

    uint8_t Enabled = 1;
    int32_t CurrentProduct = -1;
    CProjection Projection;
    CGISPolygonLayerArray Layers;
    int32_t ProductCount = 0;
    CGBDEditObj Editor;
    std::function<void(CSeedRateMap* map)> OnChange;
    uint32_t DoseParams[12] = {};   // bases, maximums and steps of products 1-4
    double MinX, MaxX, MinY, MaxY;

private:
    void WireLayers();
};
