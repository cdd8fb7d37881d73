// The hand-off window inside the running program: the save prompt decides
// whether the handed names open, and the program's own WM_USER+1 closes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/core/Handoff.h"
#include "app/shell/FormNotify.h"
#include "foundation/SharedMem.h"
#include "platform/ui/PeerWindows.h"
#include "platform/ui/UiHost.h"
#include "tests/common/EnvVar.h"
#include "tests/common/QtTestApp.h"

namespace {

// Each message goes out by SendMessage, which returns only after the window has handled it, so the
// counters and lists can be checked on the very next line.
TEST(NotifyWindow, SavePromptDecidesAndOwnCloseIsTaken)
{
    test_common::EnsureQtApp();
    InitUiHost();
    // mkdtemp replaces the X's inside this array, so it must be a writable array, not a pointer to
    // a literal.
    char tmpl[] = "/tmp/tlr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    {
        // The guard is declared first in this block and so is destroyed last: the shared memory
        // and the window go before the variable is put back, and the directory is removed only
        // after the block ends.
        EnvVar runtime("XDG_RUNTIME_DIR", tmpl);
        TFormNotify notify;
        EXPECT_TRUE(notify.Published());
        EXPECT_EQ(notify.Caption(), AnsiString("Tellurion"));
        EXPECT_EQ(FindWindow(kNotifyClass, kNotifyCaption), notify.Handle());

        int fronts = 0, closes = 0;
        bool answer = false;
        std::vector<std::vector<AnsiString>> opened;
        notify.OnBringToFront = [&] { ++fronts; };
        notify.OnAskSaveChanges = [&] { return answer; };
        notify.OnOpenFiles = [&](const std::vector<AnsiString>& names) { opened.push_back(names); };
        notify.OnCloseMain = [&] { ++closes; };

        const std::vector<AnsiString> names = {"/campo/lote 1.gbd", "/campo/lote 2.gbd"};
        const std::string block = EncodeHandoffBlock(names);
        CSharedMem mem(kSharedLoadName, block.size(), kSharedLoadMutex);
        ASSERT_NE(mem.pView, nullptr);
        std::memcpy(mem.pView, block.data(), block.size());
        // The "no" pass comes first, so the single entry in opened after the loop can only be from
        // the "yes" pass. The block is written once and has to serve both passes.
        for (bool yes : {false, true}) {
            answer = yes;
            EXPECT_EQ(SendMessage(notify.Handle(), WM_NOTIFY_CMDLINE, HandoffLength(block), 0), 1);
            EXPECT_EQ(notify.Pending(), names);
            EXPECT_EQ(SendMessage(notify.Handle(), WM_NOTIFY_OPEN, 0, 0), 1);
        }
        // Cancelled prompt: nothing opened; then both names in one list.
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], names);
        // Two passes of two messages bring the window forward 4 times in all, so a refused prompt
        // does not hold it back.
        EXPECT_EQ(fronts, 4);

        // No names: the window only comes to the front.
        EXPECT_EQ(SendMessage(notify.Handle(), WM_NOTIFY_CMDLINE, 0, 0), 1);
        // A zero length must also drop the names left from the last pass. The answer is still
        // "yes" here, so opened stays at 1 because the list is empty, not because the prompt
        // refused.
        EXPECT_TRUE(notify.Pending().empty());
        EXPECT_EQ(SendMessage(notify.Handle(), WM_NOTIFY_OPEN, 0, 0), 1);
        EXPECT_EQ(opened.size(), 1u);

        SendMessage(notify.Handle(), WM_NOTIFY_CLOSEMAIN, 0, 0);
        EXPECT_EQ(closes, 1);
    }
    std::filesystem::remove_all(tmpl);
}

} // namespace
