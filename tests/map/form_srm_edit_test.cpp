// The dose editor offscreen: the key filter, doses read and shown in both
// directions (also under a comma-decimal locale), the area texts, the grey
// of a dose, OK and Cancel, the close questions and the dose limit, the
// product switch and the commit when another polygon is picked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "common/CommaLocale.h"
#include "common/QtTestApp.h"
#include "common/WhenModal.h"
#include "gis/Polygon.h"
#include "map/FormSRMEdit.h"
#include "map/GBDPjt.h"
#include "map/SeedRateMap.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/UiHost.h"

namespace {

using test_common::WhenModal;

// Each test builds its own fixture, so no dose, product or message box carries over. The Qt
// application and the UI host must be in place before the form is created, and the owner needs its
// project and callbacks by then too. The callbacks capture this, so a fixture has to stay where it
// was built.
struct Fixture {
    Fixture()
    {
        test_common::EnsureQtApp();
        SetUiHost(&host);
        owner.Project = &project;
        owner.Redraw = [this] { ++redraws; };
        owner.ShowProductTab = [this](int tab) { shownTab = tab; };
        project.SeedRateMap.CurrentProduct = 0;
        form = std::make_unique<TFormSRMEdit>(nullptr, &owner);
    }
    ~Fixture()
    {
        // The form goes while the host is still installed. Left to the member destructors, it
        // would be destroyed only after SetUiHost(nullptr) had run.
        form.reset();
        SetUiHost(nullptr);
    }
    // The dose is in the stored unit of the product: tenths for product 0, so 42 shows as 4.2, and
    // whole units for the other products tested here. The area is given in square metres and is
    // independent of the triangle, which only gives the polygon some points.
    DPolygon* AddPolygon(int product, int dose, double area)
    {
        DPolygon* p = project.SeedRateMap.Layers[uint32_t(product)]->Add();
        p->Add(0, 0);
        p->Add(1, 0);
        p->Add(1, 1);
        p->Value = dose;
        p->Spare1 = area;
        return p;
    }
    ScriptedUiHost host;
    CGBDPjt project;
    TMapOwner owner;
    int redraws = 0;
    // Starts at -1 so that a test can tell "never called" from a real tab number.
    int shownTab = -1;
    std::unique_ptr<TFormSRMEdit> form;
};

TEST(FormSRMEdit, KeyFilterPassesDigitsAndEditingKeysOnly)
{
    Fixture f;
    // Digits of the main row have their character code as key code, while keypad digits have codes
    // of their own and are refused. Point and comma are refused too; the tests that need "4.2" put
    // it in with SetText, which sends no key.
    const struct {
        int vk;
        bool passes;
    } cases[] = {{'0', true}, {'7', true}, {VK_BACK, true}, {VK_CLEAR, true}, {VK_LEFT, true},
                 {VK_RIGHT, true}, {VK_DELETE, true}, {VK_OEM_PERIOD, false}, {VK_OEM_COMMA, false},
                 {VK_NUMPAD0 + 5, false}, {VK_DECIMAL, false}, {'A', false}, {VK_SPACE, false}, {VK_UP, false}};
    for (const auto& c : cases) {
        // The handler takes the key by reference and sets it to 0 to swallow it, so each case
        // needs a fresh variable.
        WORD key = WORD(c.vk);
        f.form->ebSRMValKeyDown(f.form->ebSRMVal, key);
        EXPECT_EQ(key != 0, c.passes) << "key " << c.vk;
    }
    // Through the toolkit: a keypad digit never reaches the edit, a main
    // keyboard digit does.
    f.form->ebSRMVal->SetText("");
    // The events carry their text because a Qt line edit inserts the event's text, not its key
    // code. Without "5" here the edit would stay empty even if the filter let the key through.
    QKeyEvent keypad(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, "5");
    QApplication::sendEvent(f.form->ebSRMVal->Widget(), &keypad);
    QKeyEvent comma(QEvent::KeyPress, Qt::Key_Comma, Qt::NoModifier, ",");
    QApplication::sendEvent(f.form->ebSRMVal->Widget(), &comma);
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, "3");
    QApplication::sendEvent(f.form->ebSRMVal->Widget(), &digit);
    EXPECT_EQ(f.form->ebSRMVal->Text(), AnsiString("3"));
}

TEST(FormSRMEdit, DosesReadAndShownBothWays)
{
    // Product 0 is read in tenths, so "4.2" gives 42 and "5" gives 50, shown again as "5.0". The
    // others are read whole: "120" gives 120. A negative entry becomes 0, and an empty one also
    // reads as 0.
    const struct {
        int product;
        const char* typed;
        int dose;
        const char* shown;
    } cases[] = {{0, "5", 50, "5.0"},   {0, "4.2", 42, "4.2"}, {0, "0.7", 7, "0.7"}, {0, "", 0, ""},
                 {0, "99.9", 999, "99.9"}, {2, "120", 120, "120"}, {1, "-5", 0, "0"}, {3, "9999", 9999, "9999"}};
    for (bool comma : {false, true}) {
        // Declared before the fixture, so the comma locale already holds when the form is built
        // and lasts until it is gone. The expected texts keep the point in both passes; a parse
        // that followed the locale would stop at it and read "4.2" as 40.
        std::optional<CommaLocale> locale;
        if (comma) locale.emplace();
        Fixture f;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.typed) + (comma ? " (comma locale)" : ""));
            f.project.SeedRateMap.CurrentProduct = c.product;
            f.form->lbProduct->SetItemIndex(c.product);
            // Setting the product and the list index from code is followed by an explicit sync, so
            // that the unit and scale fit the product before a dose is read.
            f.form->SyncProduct();
            f.form->ebSRMVal->SetText(c.typed);
            EXPECT_EQ(f.form->GetDose(), c.dose);
            if (*c.typed) {
                EXPECT_EQ(f.form->ebSRMVal->Text(), AnsiString(c.shown));
            }
            // And the other way: the shown dose reads back as itself.
            ASSERT_TRUE(f.form->SetDose(c.dose));
            EXPECT_EQ(f.form->GetDose(), c.dose);
        }
        f.project.SeedRateMap.CurrentProduct = 0;
        f.form->SyncProduct();
        // -1 means no dose and is accepted, unlike the refusal below, where no product is
        // selected.
        ASSERT_TRUE(f.form->SetDose(-1));
        EXPECT_EQ(f.form->ebSRMVal->Text(), AnsiString("")) << "no dose shows nothing";
        f.project.SeedRateMap.CurrentProduct = -1;
        f.form->SyncProduct();
        EXPECT_FALSE(f.form->SetDose(5));
        EXPECT_FALSE(f.form->ebSRMVal->Enabled());
        EXPECT_TRUE(f.form->lbProduct->Focused());
    }
}

TEST(FormSRMEdit, AreaTextsAndGrey)
{
    // From 10000 m2 on the text changes to hectares with one decimal, so 25000 gives 2.5 ha. Zero
    // and negative areas give no text.
    const struct {
        double area;
        const char* text;
    } areas[] = {{8500, "Area 8500 m2"}, {25000, "Area 2.5 ha"}, {10000, "Area 1.0 ha"}, {0, ""}, {-3, ""}};
    for (const auto& a : areas) EXPECT_EQ(TFormSRMEdit::AreaText(a.area), AnsiString(a.text)) << a.area;
    // The dose is used as the level of all three colour channels: 100 is 0x64, hence 0x646464.
    // Levels are held between 0 and 255.
    EXPECT_EQ(TFormSRMEdit::DoseGrey(100), TColor(0x00646464));
    EXPECT_EQ(TFormSRMEdit::DoseGrey(255), TColor(0x00FFFFFF));
    EXPECT_EQ(TFormSRMEdit::DoseGrey(9999), TColor(0x00FFFFFF)) << "the level stops at 255";
    EXPECT_EQ(TFormSRMEdit::DoseGrey(-1), TColor(0));
}

TEST(FormSRMEdit, OkStoresCancelDiscards)
{
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        Fixture f;
        DPolygon* p = f.AddPolygon(0, 42, 25000);
        // EditPolygon blocks until the form closes, so the steps have to be registered before it
        // is called.
        WhenModal(*f.form, [&] {
            EXPECT_EQ(f.form->ebSRMVal->Text(), AnsiString("4.2"));
            EXPECT_EQ(f.form->pPolygonArea->Caption(), AnsiString("Area 2.5 ha"));
            EXPECT_TRUE(f.form->ebSRMVal->Focused());
            EXPECT_EQ(f.form->lbProduct->ItemIndex(), 0);
            // A tool window kept above the main window while it is open.
            const Qt::WindowFlags flags = f.form->Widget()->windowFlags();
            EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
            // The window type is a value within the mask, not a single bit. Testing the Tool bits
            // alone would also match a splash screen.
            EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
            f.form->ebSRMVal->SetText("10");
            (ok ? f.form->btnOk : f.form->btnCancel)->Click();
        });
        EXPECT_EQ(f.form->EditPolygon(p), ok);
        EXPECT_EQ(p->Value, ok ? 100 : 42);
        // The typed "10" is stored as 100, and the polygon takes the grey of that dose. After
        // Cancel it keeps the colours it had, which the fixture never set.
        EXPECT_EQ(p->LineColor, ok ? TColor(0x00646464) : TColor(0x0064FF00));
        EXPECT_EQ(p->FillColor, ok ? TColor(0x00646464) : TColor(0x00C83200));
        EXPECT_EQ(f.redraws > 0, ok);
        EXPECT_TRUE(f.host.Boxes().empty());
    }
}

TEST(FormSRMEdit, CloseQuestionsKeepTheFormOpen)
{
    Fixture f;
    DPolygon* p = f.AddPolygon(0, 42, 0);
    std::vector<std::string> texts;
    // Each step runs in the modal loop after the close question of the one
    // before it.
    WhenModal(*f.form, [&] {
        EXPECT_EQ(f.form->pPolygonArea->Caption(), AnsiString(""));
        f.form->ebSRMVal->SetText("");
        f.form->btnOk->Click();
        WhenModal(*f.form, [&] {
            EXPECT_EQ(f.host.Boxes().size(), 1u) << "an empty dose keeps the form open";
            EXPECT_TRUE(f.form->ebSRMVal->Focused());
            // Product 0 counts in tenths, so this is 99990 against a limit of 9999.
            f.form->ebSRMVal->SetText("9999");  // 999.9 seeds per metre is the most
            f.form->btnOk->Click();
            WhenModal(*f.form, [&] {
                EXPECT_EQ(f.host.Boxes().size(), 2u) << "a dose above the limit keeps the form open";
                // Escape through the form's key preview cancels.
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(f.form->ebSRMVal->Widget(), &esc);
            });
        });
    });
    EXPECT_FALSE(f.form->EditPolygon(p));
    EXPECT_EQ(p->Value, 42);
    const auto boxes = f.host.Boxes();
    // Stops the test here if a question is missing, since the next lines index the list.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, AnsiString("Debe indicar la dosis del producto"));
    // The message counts products from 1, so index 0 is named as product 1.
    EXPECT_EQ(boxes[1].text, AnsiString("La dosis del producto 1 no puede superar 999.9 p/m"));
    for (const auto& b : boxes) {
        EXPECT_EQ(b.caption, AnsiString("Par\341metro no v\341lido"));
        // Only the icon bits are compared, so the choice of buttons does not matter.
        EXPECT_EQ(b.type & MB_ICONMASK, UINT(MB_ICONERROR));
    }
}

TEST(FormSRMEdit, ProductSwitchAndCommitOnAnotherPolygon)
{
    Fixture f;
    DPolygon* first = f.AddPolygon(0, 42, 100);
    DPolygon* second = f.AddPolygon(0, 30, 100);
    WhenModal(*f.form, [&] {
        f.form->ebSRMVal->SetText("6");
        // Picking another polygon commits the pending "6" to the first one as 60, then loads the
        // second one's 30 as "3.0".
        f.form->SetPolygon(second, true);
        EXPECT_EQ(f.form->ebSRMVal->Text(), AnsiString("3.0"));
        f.form->lbProduct->ClickItem(1);
        EXPECT_EQ(f.form->lUnit->Caption(), AnsiString("Kg/Ha"));
        f.form->btnCancel->Click();
    });
    // Cancel drops only what is still pending; the dose committed by the switch stays, although
    // the call returns false.
    EXPECT_FALSE(f.form->EditPolygon(first));
    EXPECT_EQ(first->Value, 60) << "the change went to the first polygon before the second was shown";
    EXPECT_EQ(second->Value, 30);
    EXPECT_EQ(f.project.SeedRateMap.CurrentProduct, 1) << "the product switch stays after Cancel";
    EXPECT_EQ(f.shownTab, 2);
}

TEST(FormSRMEdit, NewAreaAsksProductAndDose)
{
    Fixture f;
    DPolygon* edited = f.AddPolygon(0, 42, 100);
    // Leaves a polygon loaded on purpose, so that the query below would have a wrong target to
    // write into.
    f.form->SetPolygon(edited, false);
    WhenModal(*f.form, [&] {
        EXPECT_FALSE(f.form->pPolygonArea->Visible());
        f.form->ebSRMVal->SetText("3");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        // Enter in the edit accepts the form as OK does.
        QApplication::sendEvent(f.form->ebSRMVal->Widget(), &enter);
    });
    EXPECT_TRUE(f.form->QueryNewDose());
    // The caller reads the product and dose from the form after it has closed, so both must
    // outlast the modal loop.
    EXPECT_EQ(f.form->ProductIndex(), 0);
    EXPECT_EQ(f.form->GetDose(), 30);
    EXPECT_EQ(edited->Value, 42) << "a new area's dose goes into no polygon";
}

} // namespace
