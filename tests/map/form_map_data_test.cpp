// The map-data form offscreen: OK stores the edits and the memo, Cancel
// stores nothing, and a two-line comment survives showing and storing.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "common/QtTestApp.h"
#include "common/WhenModal.h"
#include "map/FormMapData.h"
#include "map/ReportBlocks.h"

namespace {

using test_common::WhenModal;

// Gives the text slots differing values, "valor a", "valor b" and so on, so that two swapped
// fields would show up in Differs. Filling a second CSeedInfo the same way yields the untouched
// record to compare with.
void Fill(CSeedInfo& info)
{
    // `'a' + i` is an int; the cast back to char makes it append a letter.
    for (int i = 0; i < CSeedInfo::kTextCount; ++i) *info.TextAt(i) = AnsiString("valor ") + char('a' + i);
    // The literal is split because a hex escape takes in all hex digits that follow, and "ada"
    // consists of them.
    info.PlaceName = "La Ca\xF1" "ada";
    info.Comment.Add("primera l\xEDnea");
    info.Comment.Add("segunda");
}

TEST(FormMapData, OkStoresCancelDiscards)
{
    test_common::EnsureQtApp();
    const struct {
        const char* name;
        bool ok;
        TModalResult result;
    } cases[] = {{"&Aceptar", true, mrOk}, {"&Cancelar", false, mrCancel}};
    // Record and form are made anew per button, so what OK stores cannot reach the Cancel case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSeedInfo info;
        Fill(info);
        TFormMapData form(nullptr, &info);
        EXPECT_EQ(form.Caption(), AnsiString("Datos de la siembra"));
        EXPECT_EQ(form.ClientWidth(), 557);
        EXPECT_EQ(form.ebLoteName->MaxLength(), 32);
        EXPECT_EQ(form.mComment->MaxLength(), 256);
        // The steps are handed over before ShowModal, which does not return until one of the
        // buttons ends the form.
        WhenModal(form, [&] {
            EXPECT_EQ(form.ebPlaceName->Text(), AnsiString("La Ca\xF1" "ada"));
            EXPECT_EQ(form.mComment->Lines.Count(), 2);
            form.ebLoteName->SetText("Lote 9");
            form.ebFer2Marca->SetText(AnsiString(std::string(40, 'x').c_str()));
            form.mComment->Lines.SetText("una\r\ndos\r\ntres");
            (c.ok ? form.btnOk : form.btnCancel)->Click();
        });
        EXPECT_EQ(form.ShowModal(), c.result);
        CSeedInfo before;
        Fill(before);
        if (c.ok) {
            EXPECT_EQ(info.LotName, AnsiString("Lote 9"));
            EXPECT_EQ(info.Fert2Brand, AnsiString(std::string(32, 'x').c_str())) << "an edit takes at most 32 characters";
            EXPECT_EQ(info.Comment.GetCount(), 3);
            EXPECT_EQ(info.Comment.GetAt(2), AnsiString("tres"));
            EXPECT_EQ(info.PlaceName, before.PlaceName);
        } else {
            EXPECT_FALSE(info.Differs(before));
        }
    }
}

TEST(FormMapData, TwoLineCommentSurvivesShowAndStore)
{
    test_common::EnsureQtApp();
    CSeedInfo info, before;
    Fill(info);
    Fill(before);
    TFormMapData form(nullptr, &info);
    WhenModal(form, [&] { form.btnOk->Click(); });
    EXPECT_EQ(form.ShowModal(), mrOk);
    // Nothing was typed, so a difference here could come only from the trip through the edits and
    // the memo.
    EXPECT_FALSE(info.Differs(before));
    ASSERT_EQ(info.Comment.GetCount(), 2);
    EXPECT_EQ(info.Comment.GetAt(0), AnsiString("primera l\xEDnea"));
}

} // namespace
