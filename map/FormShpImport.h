// The shapefile prescription import wizard: reads a shapefile and its dBase
// table, lets the user pick the dose column of each of the four products
// while a small map previews the result, writes the monitor's prescription
// file and map image when asked, and adds the areas to the current
// project's prescription map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "formats/Dbf.h"
#include "formats/ShpReader.h"
#include "map/FormOwner.h"
#include "map/GBDMap.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

class CSeedRateMap;
class TFormGetSeedWidth;
class TFormSRMSeedGGUnit;

// What the wizard calls outside itself: the prescription file and map image
// writers and the merge into a project. They default to the prescription
// map's own and the shared last-error text.
struct TShpImportServices {
    std::function<bool(CSeedRateMap& map, const AnsiString& fileName)> GenerateSRMFile;
    std::function<bool(CGBDPjt& project, const AnsiString& fileName)> ExportGBM;
    std::function<bool(CSeedRateMap& target, CSeedRateMap& source)> Merge;
    // The text of the last failure of the calls above, empty when none.
    std::function<AnsiString()> LastErrorText;
};

// The control's text becomes its text + "\n" + text.
void AppendLine(TControl* control, const AnsiString& text);

class TFormWizzardSHPImport : public TForm {
public:
    struct Range {
        double Min;
        double Max;
    };
    static constexpr double kNoMin = 1073741823.5;
    static constexpr double kNoMax = -1073741823.5;

    TFormWizzardSHPImport(TForm* owner, TShpImportServices services);
    ~TFormWizzardSHPImport() override;

    // Runs the wizard modally; areas go into the target's project on page 7
    // (none: the wizard ends after page 6). True when areas were added.
    bool Execute(TMapOwner* target);

    void Restart();
    void ShowPage(int page);
    void GoNext();
    void GoBack();
    void BuildPreview();
    void FillDBFList();
    void ApplyDoses();
    void RefreshPreview();
    void UpdateExportControls();
    // The table column clicked on a product page.
    void lvDBFColumnClick(int column);
    // The colours of a cell of the table view.
    void SetCellColours(int column, TColor& font, TColor& back) const;

    void btnNextClick(TControl* Sender);
    void btnPrevClick(TControl* Sender);
    void btnCancelClick(TControl* Sender);
    void btnFindSHPClick(TControl* Sender);
    void btnSRMKESTRAFileClick(TControl* Sender);

    // The table of a shapefile: the same name with ".dbf" in the case of
    // the shapefile's extension, else a file of its folder whose name
    // matches regardless of case; the first form when none exists.
    static AnsiString TableFileName(const AnsiString& shpFile);
    // A name with the extension ".srm" (replaced or appended).
    static AnsiString SrmFileName(const AnsiString& name);

    int Page() const { return page_; }
    int SelectedColumn() const { return selected_; }
    int ProductColumn(int product) const { return product >= 0 && product < 4 ? columns_[product] : -1; }
    uint32_t Product1Factor() const { return factor_; }
    const std::vector<Range>& Ranges() const { return ranges_; }
    CGBDMap& Preview() { return preview_; }
    // The table record of each polygon of the preview (same in every layer).
    const std::vector<uint32_t>& PolygonRecords() const { return records_; }

    TPanel* pPicture;
    TButton* btnPrev;
    TButton* btnNext;
    TButton* btnCancel;
    TPageControl* pcWizzard;
    TTabSheet *tsStart, *tsQuerySHPFile, *tsDBFInfo, *tsSRMKESTRA, *tsSRMEdit, *tsFinished;
    TLabel *lWelcome, *lIntro, *lExportNote, *lSHPFile;
    TEdit* ebSHPFile;
    TButton* btnFindSHP;
    TLabel* mmoSelDBFField;
    TListView* lvDBF;
    TPanel* pSRMMapFrame;
    TPanel* pSRMMap;
    TLabel* mmoSRMKESTRA;
    TCheckBox* chkbSRMKESTRASave;
    TLabel* lSRMKESTRAFile;
    TEdit* ebSRMKESTRAFile;
    TButton* btnSRMKESTRAFile;
    TLabel* mmoSRMEdit;
    TCheckBox* chkbSRMEdit;
    TLabel* mmoFinished;
    TOpenDialog dlgOpenSHPImport;
    TSaveDialog dlgSRM;
    std::unique_ptr<TFormGetSeedWidth> FormGetSeedWidth;
    std::unique_ptr<TFormSRMSeedGGUnit> FormSRMSeedGGUnit;

private:
    template <class T, class... A>
    T* Make(A&&... args);
    void Error(const AnsiString& text);
    // Page 1's step: reads the shapefile and its table; true when page 2
    // may be shown.
    bool LoadFiles();
    void Release();
    // Empties the preview (geographic coordinates). Its point blocks keep
    // their room for the next file of the same run unless freed (at the
    // end of a run).
    void ResetPreview(bool freeBlocks = false);
    AnsiString ServiceError(const char* text) const;

    TShpImportServices services_;
    std::vector<std::unique_ptr<TControl>> controls_;  // children after parents
    AnsiString savedDir_;
    // The points of the preview's polygons, one block per product layer;
    // they outlive the map below.
    std::vector<double> pointBlocks_[4];
    // The preview map on pSRMMap; it never writes the settings file.
    CGBDMap preview_{false};
    CPtrArray<ShapeItem, 1> shapes_;
    CDBF table_;
    std::vector<Range> ranges_;
    std::vector<uint32_t> records_;
    // The table's values by record and field (valueFields_ a row) for the
    // first valueRows_ records; empty for tables above kMaxKeptValues.
    static constexpr uint64_t kMaxKeptValues = uint64_t(1) << 22;
    std::vector<double> values_;
    uint32_t valueFields_ = 0;
    uint32_t valueRows_ = 0;
    AnsiString loadedFile_;
    int32_t page_ = -1;
    int32_t selected_ = -1;
    int32_t columns_[4] = {-1, -1, -1, -1};
    uint32_t factor_ = 1000000;
    TMapOwner* target_ = nullptr;
    bool merged_ = false;
};
