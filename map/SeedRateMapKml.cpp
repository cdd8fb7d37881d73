// The prescription map in KML: one class per product and dose colour, each
// polygon a folder of placemarks, one per ring.
#include <vector>

#include "formats/Kml.h"
#include "gis/Zoom.h"
#include "map/SeedRateMap.h"

// Reads DoseParams, so CalcDoseParams must have run for the layers in question.
uint32_t CSeedRateMap::DoseColor(int product, int dose) const
{
    if (product < 0 || product >= kMaxProducts) return 0;
    const int64_t base = DoseParams[product], top = DoseParams[4 + product];
    // A product with a single dose has no scale; answering 0 also avoids the division by zero
    // below.
    if (base >= top) return 0;
    int64_t d = dose;
    if (d < base) d = base;
    if (d > top) d = top;
    // Levels run from 100 to 255, so the lowest dose is still visible. With base 100 and top 300,
    // dose 200 gives 100 * 155 / 200 + 100 = 177.
    const uint32_t level = uint32_t(((d - base) * 155) / (top - base) + 100);
    switch (product) {
    case 0: return level << 16;
    case 1: return level << 8;
    case 2: return level;
    default: return level | level << 8 | level << 16;
    }
}

AnsiString CSeedRateMap::PolyStyleId(uint32_t color)
{
    AnsiString id;
    // Just the colour varies between ids; it includes the alpha byte, so styles and placemarks
    // must pass the same alpha to match.
    id.sprintf("polyStyle%08X%08X%08X", color, 7u, 48u);
    return id;
}

bool CSeedRateMap::ExportKML(CKMLObject* document, CGISZoom* view, unsigned opacity,
                             const CGISPolygonLayerArray* layers, int product)
{
    if (!document || !Enabled || ProductCount == 0) return false;
    if (!layers) layers = &Layers;
    if (uint32_t(ProductCount) != layers->GetCount() || IsEmpty()) return false;
    if (product == -2) product = CurrentProduct;
    CalcDoseParams(layers, DoseParams);

    // Dose classes: per product, one class per colour, in order of meeting.
    CGISPolygonLayerArray classes(nullptr);
    // Runs parallel to classes: keys[k] is the colour of classes[k], so both must grow together.
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < layers->GetCount() && i < uint32_t(kMaxProducts); ++i) {
        const CGISPolygonLayer* layer = layers->GetAt(i);
        if (!layer) continue;
        for (uint32_t j = 0; j < layer->GetCount(); ++j) {
            const DPolygon* p = layer->GetAt(j);
            if (!p) continue;
            // Doses that round to the same level share a class. With base 0 and top 1000, doses 0
            // to 6 all give level 100 and dose 7 gives 101; the class name shows the dose met
            // first.
            const uint32_t key = DoseColor(int(i), p->Value);
            CGISPolygonLayer* cls = nullptr;
            for (uint32_t k = 0; k < classes.GetCount(); ++k)
                if (classes[k]->LayerNumber == int32_t(i) && keys[k] == key) {
                    cls = classes[k];
                    break;
                }
            if (!cls) {
                cls = classes.Add();
                if (!cls) return false;
                cls->LayerNumber = int32_t(i);
                AnsiString name;
                // The first product's dose is held in tenths: 45 prints as 4.5.
                if (i == 0)
                    name.sprintf("Producto %d %.1f S/m", int(i + 1), p->Value / 10.0);
                else
                    name.sprintf("Producto %d %d Kg/Ha", int(i + 1), int(p->Value));
                cls->LayerName = name;
                keys.push_back(key);
            }
            // Working on copies lets the reprojection below change coordinates without touching
            // the map.
            DPolygon* copy = cls->AddCopy(p);
            if (!copy) return false;
            copy->Reserved1 = int32_t(i);
            copy->FillColor = TColor(key);
            copy->LineColor = 0xFFFFFF;
        }
    }
    // KML holds degrees.
    if (view && view->m_pProjection && view->m_pProjection->Type != PRJ_GEOGRAPHIC) {
        CProjection geographic;
        geographic.SetType(PRJ_GEOGRAPHIC);
        // The document has not been touched up to here, so the failures so far leave nothing half
        // written in it.
        if (!ReprojectLayers(view->m_pProjection, &geographic, &classes)) return false;
    }

    // Opacity is a percentage from 0 to 100, turned into the alpha byte: 60 gives 153 (0x99).
    const uint32_t alpha = uint32_t((uint64_t(opacity) * 255 / 100) & 0xFF) << 24;
    for (uint32_t k = 0; k < classes.GetCount(); ++k) {
        const uint32_t color = alpha | (keys[k] & 0xFFFFFF);
        CKMLObject* style = document->AddStyle(PolyStyleId(color));
        style->AddLineStyle(0xFFFFFFFF, 1, 0);
        style->AddPolyStyle(color, 1, 1, 0);
    }
    // With radioFolder a KML viewer shows one product folder at a time.
    CKMLObject* list = document->AddStyle("listSRMRadioFolder");
    list->AddElement("ListStyle", "")->AddElement("listItemType", "radioFolder");
    CKMLObject* main = document->AddFolder("Mapa de Dosificaci\363n", "", 1, 1);
    main->AddStyleUrl("listSRMRadioFolder");
    main->AddOpen(0);

    bool stopped = false;
    CKMLObject* productFolder = nullptr;
    int previous = -1;
    for (uint32_t k = 0; k < classes.GetCount(); ++k) {
        CGISPolygonLayer* cls = classes[k];
        // Classes were added product by product, so those of one product are neighbours and a
        // change of number opens the next folder.
        if (k == 0 || cls->LayerNumber != previous) {
            AnsiString name;
            name.sprintf("Producto %d", int(cls->LayerNumber + 1));
            const bool shown = product < 0 || product == cls->LayerNumber;
            productFolder = main->AddFolder(name, "", shown ? 1 : 0, 0);
            previous = cls->LayerNumber;
        }
        // After a stop the remaining product folders are still made, but stay without polygons.
        if (stopped) continue;
        const AnsiString styleId = PolyStyleId(alpha | (keys[k] & 0xFFFFFF));
        for (uint32_t j = 0; j < cls->GetCount() && !stopped; ++j) {
            DPolygon* p = cls->GetAt(j);
            CKMLObject* folder = productFolder->AddFolder(cls->LayerName, "", 1, 0);
            const CArray<uint32_t>& parts = p->GetParts();
            // A polygon without part starts counts as one ring over all its points.
            const uint32_t rings = parts.GetCount() ? parts.GetCount() : 1;
            AnsiString placemarkName;
            placemarkName.sprintf("%s %d", cls->LayerName.c_str(), int(j + 1));
            for (uint32_t r = 0; r < rings; ++r) {
                const uint32_t s = parts.GetCount() ? parts[r] : 0;
                // A ring ends where the next one starts, the last at the point count: 12 points
                // with starts 0 and 5 give rings 0-4 and 5-11.
                const uint32_t e = r + 1 < rings ? parts[r + 1] : p->GetCount();
                if (s >= e || e > p->GetCount()) continue;
                CKMLObject* placemark = folder->AddPlacemark(placemarkName, "");
                placemark->AddStyleUrl(styleId);
                const uint32_t start = 0;
                // The coordinates are x, y pairs, hence 2 * s. The ring is passed as a polygon of
                // its own, so its single part starts at 0.
                placemark->AddPolygon(p->GetXY() + 2 * size_t(s), e - s, &start, 1, 0);
            }
            // A false answer from the progress call ends the export early; what was written stays
            // and the method still returns true.
            if (!PostProgress(GISPRG_STEP, 1, p)) stopped = true;
        }
    }
    return true;
}
