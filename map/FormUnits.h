// The two questions the shapefile import asks about product 1's doses: the
// row spacing (to turn plants per hectare into plants per metre) and the
// unit of small values (plants per metre or per 10 metres).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Forms.h"

class TRadioButton;

class TFormGetSeedWidth : public TForm {
public:
    explicit TFormGetSeedWidth(TForm* owner);
    ~TFormGetSeedWidth() override;
    // Shows the dialog modally; answers the row spacing in millimetres (the
    // last value stored; 0 when the text could not be read).
    uint32_t Execute();
    void btnCloseClick(TControl* Sender);
    void ebSeedWidthMMChange(TControl* Sender);

    TLabel* lText;
    TLabel* lWidth;
    TEdit* ebSeedWidthMM;
    TButton* btnClose;

private:
    std::vector<std::unique_ptr<TControl>> controls_;
    uint32_t value_ = 0;
};

class TFormSRMSeedGGUnit : public TForm {
public:
    // Factors of the answers: the value x 10^-6 gives tenths of plants per
    // metre.
    static constexpr uint32_t kPlantsPerMetre = 10000000;
    static constexpr uint32_t kPlantsPer10Metres = 1000000;

    explicit TFormSRMSeedGGUnit(TForm* owner);
    ~TFormSRMSeedGGUnit() override;
    // Starts from no answer, shows the dialog modally; answers the factor of
    // the unit chosen, 0 when none was.
    uint32_t Execute();
    void rbPP10MClick(TControl* Sender);
    void btnOkClick(TControl* Sender);

    TLabel* lText;
    TRadioButton* rbPPM;
    TRadioButton* rbPP10M;
    TButton* btnOk;

private:
    std::vector<std::unique_ptr<TControl>> controls_;
    uint32_t value_ = 0;
};
