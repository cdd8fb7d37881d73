// The list box, the report columns of the list view (cell colours, header
// clicks), the edit's key handler, focus and colour of controls, and the
// open and save dialogs answered by a scripted UI host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QImage>
#include <QTreeWidget>

#include "common/QtTestApp.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/UiHost.h"

TEST(ListControls, ListBoxSelectsAndClicks)
{
    // Widgets can be built only once a QApplication exists, so this call comes before the form and
    // the list in this and each later test.
    test_common::EnsureQtApp();
    TForm form;
    TListBox list(&form);
    int clicks = 0;
    list.OnClick = [&](TControl*) { ++clicks; };
    for (const char* s : {"uno", "dos", "tres"}) list.Add(s);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.ItemIndex(), -1);
    list.ClickItem(1);
    EXPECT_EQ(list.ItemIndex(), 1);
    EXPECT_EQ(clicks, 1);
    // Valid indices here are 0 to 2, so 7 matches no item and the earlier selection of 1 stays.
    list.ClickItem(7);
    EXPECT_EQ(list.ItemIndex(), 1) << "a click beyond the items does nothing";
    list.SetItemIndex(-1);
    EXPECT_EQ(list.ItemIndex(), -1);
    list.SetEnabled(false);
    list.ClickItem(2);
    // The count is checked only now, so a total still at 1 also proves that neither ClickItem(7)
    // nor SetItemIndex(-1) fired OnClick.
    EXPECT_EQ(clicks, 1) << "a disabled list takes no click";
    EXPECT_EQ(list.Item(2), AnsiString("tres"));
    EXPECT_EQ(list.Item(3), AnsiString(""));
}

TEST(ListControls, ReportColumnsColoursAndHeaderClicks)
{
    test_common::EnsureQtApp();
    TForm form;
    TListView view(&form);
    view.ClearColumns();
    EXPECT_EQ(view.AddColumn("A", 40), 0);
    EXPECT_EQ(view.AddColumn("B", 50), 1);
    EXPECT_EQ(view.ColumnCaptionAt(1), AnsiString("B"));
    EXPECT_EQ(view.ColumnWidth(1), 50);
    const int item = view.Add("", -1);
    view.SetCell(item, 0, "x");
    view.SetCell(item, 1, "y");
    // Only columns 0 and 1 exist; a write to column 5 must be dropped without adding a column or
    // disturbing the row.
    view.SetCell(item, 5, "nada");
    EXPECT_EQ(view.Cell(item, 1), AnsiString("y"));
    EXPECT_EQ(view.Cell(item, 5), AnsiString(""));
    // The handler receives both colours by reference and changes them for column 1 alone. Column 0
    // keeps what it was passed, which is why its back colour reads clNone below.
    view.OnCellColors = [](TListView*, int, int column, TColor& font, TColor& back) {
        if (column == 1) font = clWhite, back = clBlue;
    };
    view.Invalidate();
    EXPECT_EQ(view.CellBackColor(item, 1), clBlue);
    EXPECT_EQ(view.CellFontColor(item, 1), clWhite);
    EXPECT_EQ(view.CellBackColor(item, 0), clNone);
    auto* tree = static_cast<QTreeWidget*>(view.Widget());
    EXPECT_EQ(tree->topLevelItem(0)->background(1).color(), QColor(0, 0, 255));
    int clicked = -1;
    view.OnColumnClick = [&](TListView*, int column) { clicked = column; };
    // Emitting Qt's own signal tests the link from the header to OnColumnClick; ClickColumn(0)
    // below reaches the same handler without the header.
    emit tree->header()->sectionClicked(1);
    EXPECT_EQ(clicked, 1) << "a click on the header";
    view.ClickColumn(0);
    EXPECT_EQ(clicked, 0);
    // Pixel widths depend on the font in use, so only their order is compared.
    EXPECT_GT(view.TextWidth("ancho"), view.TextWidth("a"));

    // Grid lines: the right edge of a cell in the grid colour, the cell's
    // own colour inside it; without them the edge is the cell's colour.
    view.SetBounds(0, 0, 200, 100);
    // Renders the viewport with grid lines on or off, checks a pixel 5 to the left of the edge,
    // and returns the edge pixel. The widths come from the tree, as the header may resize columns;
    // at 40 and 50 the edge would be x = 89 and the inner sample x = 84.
    auto gridPixel = [&](bool on) {
        view.SetGridLines(on);
        EXPECT_EQ(view.GridLines(), on);
        const QRect cell = tree->visualItemRect(tree->topLevelItem(0));
        const int edge = tree->columnWidth(0) + tree->columnWidth(1) - 1;
        const QImage img = tree->viewport()->grab().toImage();
        EXPECT_EQ(QColor(img.pixel(edge - 5, cell.center().y())), QColor(0, 0, 255)) << "inside column 1";
        return QColor(img.pixel(edge, cell.center().y()));
    };
    // The colour constant holds red in its low byte, then green, then blue: 0x030201 would become
    // QColor(1, 2, 3).
    const QColor grid(kListGridColour & 0xFF, (kListGridColour >> 8) & 0xFF, (kListGridColour >> 16) & 0xFF);
    EXPECT_EQ(gridPixel(true), grid);
    EXPECT_EQ(gridPixel(false), QColor(0, 0, 255));
}

TEST(ListControls, EditKeyHandlerFocusAndColour)
{
    test_common::EnsureQtApp();
    TForm form;
    TEdit edit(&form);
    TEdit other(&form);
    // The key is passed by reference, and setting it to 0 swallows it before the edit inserts any
    // text.
    edit.OnKeyDown = [](TControl*, WORD& key) {
        if (key == VK_NUMPAD0 + 1) key = 0;
    };
    // The keypad modifier is what sets this 1 apart from the one in the main digit row, so the
    // handler sees VK_NUMPAD0 + 1. sendEvent delivers at once, so the text can be read without
    // running an event loop.
    QKeyEvent keypad(QEvent::KeyPress, Qt::Key_1, Qt::KeypadModifier, "1");
    QApplication::sendEvent(edit.Widget(), &keypad);
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, "2");
    QApplication::sendEvent(edit.Widget(), &digit);
    EXPECT_EQ(edit.Text(), AnsiString("2")) << "the swallowed key never reached the edit";
    other.SetFocus();
    EXPECT_TRUE(other.Focused());
    EXPECT_FALSE(edit.Focused());
    edit.SetFocus();
    EXPECT_TRUE(edit.Focused());
    EXPECT_EQ(edit.Color(), clNone);
    edit.SetColor(clBtnFace);
    EXPECT_EQ(edit.Color(), clBtnFace);
    // QPalette::Base is the role a line edit paints behind its text, so the colour must land there
    // and not only in the value Color() returns.
    EXPECT_EQ(edit.Widget()->palette().color(QPalette::Base), QColor(240, 240, 240));
}

TEST(ListControls, FileDialogsThroughTheHost)
{
    test_common::EnsureQtApp();
    ScriptedUiHost host;
    SetUiHost(&host);
    TOpenDialog open;
    open.Title = "Abrir";
    open.Filter = "Formato Shape (.shp)|*.shp";
    open.InitialDir = "/tmp";
    open.Options = ofFileMustExist | ofPathMustExist;
    // The answer is queued before Execute(), which takes it from the host instead of opening a
    // real dialog.
    host.QueueFile("/tmp/campo.shp");
    EXPECT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, AnsiString("/tmp/campo.shp"));
    host.QueueFile("");
    EXPECT_FALSE(open.Execute());
    EXPECT_EQ(open.FileName, AnsiString("/tmp/campo.shp")) << "a cancelled dialog keeps the name";
    TSaveDialog save;
    save.DefaultExt = "*.srm";
    save.Options = ofOverwritePrompt;
    EXPECT_FALSE(save.Execute()) << "no answer queued: cancelled";
    // Cancelled dialogs are recorded too, in call order: 0 is the accepted open, 1 the cancelled
    // open, 2 the save. The size check is an ASSERT because the lines below index into the list.
    const auto requests = host.FileRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].save);
    EXPECT_EQ(requests[0].title, AnsiString("Abrir"));
    EXPECT_EQ(requests[0].filter, AnsiString("Formato Shape (.shp)|*.shp"));
    EXPECT_EQ(requests[0].initialDir, AnsiString("/tmp"));
    EXPECT_TRUE(requests[0].fileMustExist && requests[0].pathMustExist);
    EXPECT_TRUE(requests[2].save);
    EXPECT_TRUE(requests[2].overwritePrompt);
    EXPECT_EQ(requests[2].defaultExt, AnsiString("*.srm"));
    // The host is a local object, so it is unregistered before it goes out of scope.
    SetUiHost(nullptr);
}
