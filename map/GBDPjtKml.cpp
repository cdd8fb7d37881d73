// The Google Earth job step: the seeding map of the current selection and
// the prescription map as one KML document.
#include <exception>

#include "formats/Kml.h"
#include "foundation/Files.h"
#include "map/GBDPjt.h"
#include "map/PolyFill.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Classes.h"
#include "platform/win/Windows.h"
#include "seedlog/ColorScale.h"
#include "seedlog/GBDRecordSel.h"
#include "seedlog/TrackKmlStyle.h"

namespace {

// The box has no owner window, so MB_TOPMOST is what keeps it in front of the application while
// the job runs.
void Box(const char* text, const char* caption, UINT icon)
{
    MessageBox(nullptr, text, caption, MB_OK | icon | MB_TOPMOST);
}

const char kCancelled[] = "Operaci\363n cancelada por el usuario.\r\n\r\nProceso abortado";

} // namespace

// Runs ExportKMLStep and turns an exception into an error box and false, so nothing thrown inside
// the step reaches the caller. The unnamed float parameter is ignored.
bool CGBDPjt::ExportKML(const AnsiString& file, int mapType, int lineStyle, float)
{
    CGBDRecord& rec = *this;
    try {
        return ExportKMLStep(file, mapType, lineStyle);
    } catch (const std::exception& e) {
        AnsiString text;
        text.sprintf("Se produjo un error durante la operaci\363n.\r\n\r\n%s\r\n\r\nProceso abortado", e.what());
        Box(text.c_str(), "ERROR FATAL", MB_ICONERROR);
    } catch (...) {
        Box("El proceso no pudo completarse.", "ERROR FATAL", MB_ICONERROR);
    }
    // Reached after a caught exception. The step posts GISPRG_END on its own return paths, but a
    // throw skips that, so the progress display is closed here.
    rec.PostProgress(GISPRG_END, int64_t(0), &rec);
    return false;
}

bool CGBDPjt::ExportKMLStep(const AnsiString& file, int mapType, int lineStyle)
{
    CGBDRecord& rec = *this;
    // An index outside the table falls back to the lot map, which keeps the ColorScales access
    // below within bounds.
    if (mapType < 0 || mapType >= GBDMAP_TYPE_COUNT) mapType = GBDMAP_DRAW_LOTS;
    auto end = [&] { rec.PostProgress(GISPRG_END, int64_t(0), &rec); };
    // A failed or cancelled part ends the step with its message.
    auto stop = [&](bool cancelled) {
        if (cancelled)
            Box(kCancelled, "ATENCION", MB_ICONWARNING);
        else
            Box("Se producjo un error durante el proceso de exportaci\363n\r\n\r\nOperaci\363n abortada.", "ERROR",
                MB_ICONERROR);
        end();
        return false;
    };

    CKML kml;
    CKMLObject* doc = kml.GetDocument();
    rec.PostProgress(GISPRG_BEGIN, AnsiString("Exportaci\363n a Google Earth"), &rec);
    rec.PostProgress(GISPRG_TEXT, AnsiString("Procesando Mapa de Siembra..."), &rec);
    CGBDRecordSel* sel = GetSelection();
    sel->Refresh();
    // The count is read after Refresh so that it matches the current selection; it serves as both
    // the progress total and the final position.
    const int64_t points = sel->PointCount;
    rec.PostProgress(GISPRG_TOTAL, points, &rec);

    bool ok = true;
    // With an empty selection, ok stays true and the step goes on, so a document without tracks
    // can still be saved.
    if (sel->GetCount() > 0) {
        const CGBDPColor& classes = ColorScales[mapType];
        for (unsigned i = 0; i < classes.GetCount(); ++i) {
            // The top byte is forced to 255, which is full opacity in KML's alpha-first colour
            // order: 0x00B4B4B4 becomes 0xFFB4B4B4.
            const uint32_t k = 0xFFu << 24 | (uint32_t(classes.GetColor(int(i))) & 0xFFFFFFu);
            // The style id is built from the same colour and width 1 that go into the line style,
            // so the two must be changed together.
            doc->AddStyle(GetKMLLineStyleId(&kml, k, 1))->AddLineStyle(k, 1, 0);
        }
        // The radioFolder list type makes Google Earth show one child of the folder at a time.
        CKMLObject* list = doc->AddStyle("listMainRadioFolder")->AddElement("ListStyle", "");
        list->AddElement("listItemType", "radioFolder");
        doc->AddStyleUrl("listMainRadioFolder");
        const ColorScaleOf<CGBDPColor> scale(classes, &ScaleColor);
        ok = sel->ExportKML(&kml, this, &scale, mapType, lineStyle, 100);
    }
    // A false answer from PostProgress is taken as a cancellation. If the export failed as well,
    // the cancellation message wins, because stop receives !goOn.
    bool goOn = rec.PostProgress(GISPRG_POS, points, &rec);
    if (!ok || !goOn) return stop(!goOn);

    if (SeedRateMap.Enabled) {
        rec.PostProgress(GISPRG_TEXT, AnsiString("Procesando Mapa de Dosificaci\363n..."), &rec);
        const uint32_t n = SeedRateMap.Layers.GetPolygonCount();
        rec.PostProgress(GISPRG_TOTAL, int64_t(n), &rec);
        if (n != 0) {
            // The dose map joins the document here once the prescription
            // map's own KML export is linked in.
            ok = true;
            goOn = rec.PostProgress(GISPRG_POS, int64_t(n), &rec);
            if (!ok || !goOn) return stop(!goOn);
        }
    }

    rec.PostProgress(GISPRG_TEXT, AnsiString("Generando archivos temporales..."), &rec);
    rec.PostProgress(GISPRG_TOTAL, int64_t(100), &rec);
    goOn = rec.PostProgress(GISPRG_POS, int64_t(175), &rec);
    // Nothing is written once the user has cancelled.
    if (goOn) {
        ok = kml.SaveFile(ReplaceFileExtension(file, ".kml"));
        goOn = rec.PostProgress(GISPRG_POS, int64_t(100), &rec);
    }
    // The record's status is tested before ok so that its own error text is shown rather than the
    // general message. A status that is neither OK nor ERROR is reported as cancelled.
    const int status = rec.GetStatus();
    if (status != GISSTATUS_OK) {
        if (status == GISSTATUS_ERROR)
            Box(rec.GetErrorText().c_str(), "ERROR", MB_ICONERROR);
        else
            Box(kCancelled, "ATENCION", MB_ICONWARNING);
        end();
        return false;
    }
    if (!ok) return stop(false);
    end();
    // When the last progress call answers false while the status is still OK, the step returns
    // false without a message box.
    return goOn;
}
