// The map-data form: edits the seeding information printed with a map
// (farm, lot, seed, machinery, fertilisers and comments).
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Forms.h"

class CSeedInfo;

class TFormMapData : public TForm {
public:
    // info: the seeding information shown and stored (not owned).
    TFormMapData(TForm* owner, CSeedInfo* info);
    ~TFormMapData() override;

    // Fills the edits and the memo from the seeding information.
    void FormShow(TForm* Sender);
    // Stores the edits and the memo's lines, then closes.
    void btnOkClick(TControl* Sender);
    // Closes without storing anything.
    void btnCancelClick(TControl* Sender);

    // The edit of text i of the seeding information (record order).
    TEdit* Edit(int i) const { return edits_[size_t(i)]; }

    TPanel* pMapData;
    TGroupBox *gbPlace, *gbMaquinaria, *gbSemilla, *gbFer1, *gbFer2, *gbMemo;
    TEdit *ebPlaceName, *ebLoteName, *ebSemNombre, *ebSemVariedad, *ebSemMarca, *ebInoculante, *ebSembradora,
        *ebTractorista, *ebFer1Tipo, *ebFer1Marca, *ebFer2Tipo, *ebFer2Marca;
    TMemo* mComment;
    TButton *btnOk, *btnCancel;

private:
    template <class T, class... A>
    T* Make(A&&... args);

    CSeedInfo* info_;
    std::vector<std::unique_ptr<TControl>> controls_;  // children after parents
    std::vector<TEdit*> edits_;
};
