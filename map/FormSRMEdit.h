// The dose editor: the small dialog in which the user gives the product and
// the dose of a dose area of the prescription map, for a new area closed on
// the map or for an existing polygon picked with the edit tool.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "map/FormOwner.h"
#include "platform/ui/Forms.h"

class DPolygon;
class TListBox;
class CSeedRateMap;

class TFormSRMEdit : public TForm {
public:
    // The largest dose in map units (tenths of seeds per metre for product
    // 1, kilograms per hectare for the others): a dose code holds no more.
    static constexpr int kMaxDose = 9999;

    // owner: the main window's map (not owned; its fields may be set later).
    TFormSRMEdit(TForm* ownerForm, TMapOwner* owner);
    ~TFormSRMEdit() override;

    // Asks product and dose for a new area; true unless cancelled. The
    // caller then reads ProductIndex() and GetDose().
    bool QueryNewDose();
    // Edits the dose of a polygon of the current product (modal), or closes
    // a visible editor for none; true unless cancelled.
    bool EditPolygon(DPolygon* polygon);
    void SetPolygon(DPolygon* polygon, bool commit);
    bool CommitDose();
    // The typed dose in map units (see the class comment); shown again in
    // its own form.
    int GetDose();
    bool SetDose(int dose);
    void SyncProduct();

    int ProductIndex() const { return product_; }
    bool Cancelled() const { return cancelled_ != 0; }
    bool DoseChanged() const { return doseChanged_ != 0; }
    DPolygon* EditedPolygon() const { return polygon_; }
    // The grey of a dose: its level (at most 255) in each colour byte.
    static TColor DoseGrey(int dose);
    // The area text of a polygon's area in square metres.
    static AnsiString AreaText(double squareMetres);

    // Events.
    void FormShow(TForm* Sender);
    void lbProductClick(TControl* Sender);
    void ebSRMValChange(TControl* Sender);
    void ebSRMValKeyDown(TControl* Sender, WORD& Key);
    void btnOkClick(TControl* Sender);
    void btnCancelClick(TControl* Sender);
    // Escape cancels and Enter accepts; answers whether the key was taken.
    bool FormKeyDown(int vk);
    void FormCloseQuery(TForm* Sender, bool& CanClose);

    TPanel* pSRMEdit;
    TPanel* pMain;
    TLabel* lSRMVal;
    TEdit* ebSRMVal;
    TLabel* lUnit;
    TPanel* pPolygonArea;
    TButton* btnOk;
    TButton* btnCancel;
    TListBox* lbProduct;

private:
    template <class T, class... A>
    T* Make(A&&... args);
    CSeedRateMap* Map() const;
    void Redraw();
    bool RunModal();

    TMapOwner* owner_;
    std::vector<std::unique_ptr<TControl>> controls_;  // children after parents

    DPolygon* polygon_ = nullptr;   // not owned
    uint8_t doseChanged_ = 0;
    uint8_t newArea_ = 0;
    uint8_t cancelled_ = 0;
    int32_t product_ = -1;
};
