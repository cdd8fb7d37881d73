/*
 * Fills two form templates, map information and seed information, with texts and draws them scaled
 * into a box. Both Draw methods load the template on first use, put the texts into its named
 * controls, adjust the caller's box to the template's proportions and then draw the tree. Without
 * a canvas they stop after adjusting the box, so a layout can be measured with the same code that
 * paints it. CSeedInfo also saves its texts as a tagged record with a length and reads them back.
 */
#include "map/ReportBlocks.h"

#include <cmath>
#include <cstring>

#include "foundation/MemStream.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

namespace {

// Loads the template on first use; false (after telling the user) when it
// cannot be loaded, so the next drawing tries again.
bool EnsureTemplate(dfmObject& root, const char* name)
{
    // A type other than DFM_OTHER, or any child, counts as already loaded.
    if (root.Type != DFM_OTHER || root.GetChildCount() > 0) return true;
    if (!root.LoadFromResource(name, "STRING", HInstance)) {
        MessageBox(nullptr, "M\363dulo corrupto.\r\nConsulte a su proveedor.", "ERROR",
                   MB_OK | MB_ICONERROR | MB_TOPMOST);
        return false;
    }
    return true;
}

// A control name the template does not contain is skipped silently, so renaming a control there
// makes its text disappear without an error.
void SetText(dfmObject& root, const char* name, const AnsiString& text)
{
    if (dfmObject* node = root.FindByName(name)) node->Text = text;
}

void SetCaption(dfmObject& root, const char* name, const AnsiString& text)
{
    if (dfmObject* node = root.FindByName(name)) node->Caption = text;
}

} // namespace

// ---------------------------------------------------------------------------
// CMapInfo

void CMapInfo::Clear()
{
    SeedArea = SeedTime = SeedStart = AppInfo = MonitorInfo = "";
}

// Copies the texts only; the loaded template stays with each object.
void CMapInfo::Copy(const CMapInfo& other)
{
    SeedArea = other.SeedArea;
    SeedTime = other.SeedTime;
    SeedStart = other.SeedStart;
    AppInfo = other.AppInfo;
    MonitorInfo = other.MonitorInfo;
}

// Keeps the box's width and derives its height. A template of 800 by 200 in a box 400 wide needs
// 100 rows, so top 50 gives bottom 150 at scale 0.5.
bool CMapInfo::Draw(TCanvas* canvas, TRect& box)
{
    if (!EnsureTemplate(*this, "IDB_MAPINFO")) return false;
    if (Width() == 0 || Height() == 0) return false;
    SetText(*this, "ebSeedHa", SeedArea);
    SetText(*this, "ebSeedTime", SeedTime);
    SetText(*this, "ebSeedStart", SeedStart);
    SetCaption(*this, "lAppInfo", AppInfo);
    SetCaption(*this, "lKTInfo", MonitorInfo);
    const float r = float(Height()) / float(Width());
    const double e = double(box.right - box.left) * r;
    // One unit of overrun is tolerated: if 150 is needed, a bottom of 149 passes and 148 is
    // refused. On refusal the box is left as it was.
    if (box.top + e - 1.0 > box.bottom) return false;
    box.bottom = SaturateToInt32(box.top + e);
    const float scale = float(box.right - box.left) / float(Width());
    return canvas ? DrawTree(canvas, box.left, box.top, scale) : true;
}

// ---------------------------------------------------------------------------
// CSeedInfo

AnsiString* CSeedInfo::TextAt(int i)
{
    // This order is also the order of the texts in the saved record and must match EditName index
    // by index. Reordering it would make existing records load into the wrong fields.
    AnsiString* const texts[kTextCount] = {&PlaceName, &LotName,  &SeedName,  &SeedVariety,
                                           &SeedBrand, &Inoculant, &Planter,  &Driver,
                                           &Fert1Type, &Fert1Brand, &Fert2Type, &Fert2Brand};
    return i >= 0 && i < kTextCount ? texts[i] : nullptr;
}

const char* CSeedInfo::EditName(int i)
{
    static const char* const names[kTextCount] = {"ebPlaceName",  "ebLoteName",   "ebSemNombre", "ebSemVariedad",
                                                  "ebSemMarca",   "ebInoculante", "ebSembradora", "ebTractorista",
                                                  "ebFer1Tipo",   "ebFer1Marca",  "ebFer2Tipo",  "ebFer2Marca"};
    return i >= 0 && i < kTextCount ? names[i] : nullptr;
}

AnsiString CSeedInfo::CommentText() const
{
    AnsiString s;
    for (int i = 0; i < Comment.GetCount(); ++i) {
        // The break goes before every line but the first, so the text has no trailing break and an
        // empty comment gives an empty string.
        if (i) s += "\r\n";
        s += Comment.GetAt(i);
    }
    return s;
}

void CSeedInfo::Clear()
{
    for (int i = 0; i < kTextCount; ++i) *TextAt(i) = "";
    Comment.Clear();
    Comment.SetLineIndex(0);
}

void CSeedInfo::Copy(const CSeedInfo& other)
{
    if (&other == this) return;
    for (int i = 0; i < kTextCount; ++i) *TextAt(i) = *other.TextAt(i);
    Comment.Assign(other.Comment);
}

bool CSeedInfo::Differs(const CSeedInfo& other) const
{
    for (int i = 0; i < kTextCount; ++i)
        if (!(*TextAt(i) == *other.TextAt(i))) return true;
    return !(Comment.GetText() == other.Comment.GetText());
}

bool CSeedInfo::Write(CMemoryStream& ms) const
{
    ms.WriteStr("CSDI");
    const int32_t p = ms.WritePos;
    // Reserves the length, which is known only once the texts are written. If this field starts at
    // 5 and the texts end at 45, 40 is stored, its own four bytes included.
    ms.WriteDWord(0);
    for (int i = 0; i < kTextCount; ++i) ms.WriteString(*TextAt(i));
    ms.WriteStrings(Comment);
    const int32_t q = ms.WritePos;
    ms.WritePos = p;
    ms.WriteDWord(uint32_t(q - p));
    // Back to the end of the record, or the next write would overwrite the texts.
    ms.WritePos = q;
    return bool(ms);
}

// The fields change only when the whole record has been read. A missing tag or an unusable length
// leaves the read position at the tag, while unreadable texts inside a valid length still move it
// past the record.
bool CSeedInfo::Read(CMemoryStream& ms)
{
    if (ms.Compare("CSDI", 4) != 0) return false;
    // Steps over the four tag characters and one more byte to the length field.
    const int64_t start = int64_t(ms.ReadPos) + 5;
    if (start + 4 > int64_t(ms.GetSize())) return false;
    ms.ReadPos = int32_t(start);
    uint32_t length = 0;
    ms.ReadDWord(length);
    // The length counts its own four bytes and must stay inside the stream.
    const int64_t end = start + int64_t(length);
    // A length below 4 would make length - 4 wrap to a huge size in the copy below.
    if (length < 4 || end > int64_t(ms.GetSize())) {
        ms.ReadPos = int32_t(start - 5);
        return false;
    }
    // The texts are read from the record alone, into temporaries.
    CMemoryStream record;
    const uint8_t* data = ms.GetDataUpTo(uint64_t(end));
    if (!data) {
        ms.ReadPos = int32_t(start - 5);
        return false;
    }
    record.Write(data + start + 4, size_t(length - 4));
    record.ReadPos = 0;
    AnsiString texts[kTextCount];
    AnsiString comment;
    bool ok = true;
    for (int i = 0; i < kTextCount && ok; ++i) ok = bool(record.ReadString(texts[i]));
    if (ok) ok = bool(record.ReadString(comment));
    // Set before the result is tested, so a caller can go on with whatever follows a damaged
    // record.
    ms.ReadPos = int32_t(end);
    if (!ok) return false;
    for (int i = 0; i < kTextCount; ++i) *TextAt(i) = texts[i];
    Comment.SetText(comment);
    Comment.SetLineIndex(0);
    return true;
}

bool CSeedInfo::Draw(TCanvas* canvas, TRect& box)
{
    if (!EnsureTemplate(*this, "IDB_SEEDINFO")) return false;
    if (Width() == 0 || Height() == 0) return false;
    for (int i = 0; i < kTextCount; ++i) SetText(*this, EditName(i), *TextAt(i));
    SetText(*this, "mComment", CommentText());
    const float r = float(Height()) / float(Width());
    const int W = box.right - box.left, H = box.bottom - box.top;
    // Too tall at full width, so the height decides and the block is centred. A 1000 by 500
    // template in a 400 by 100 box gets K = 200 and moves 100 to the right.
    if (std::ceil(W * r) > H) {
        const int K = SaturateToInt32(std::ceil(H / r));
        box.left += (W - K) / 2;
        box.right = box.left + K;
    }
    // Rounding up can exceed the box: a ratio of 0.3 and height 100 give K = 334 and then 101
    // rows, in which case the offered bottom stays.
    const int bottom = box.top + SaturateToInt32(std::ceil((box.right - box.left) * r));
    // Rounding never takes the block below the box it was offered.
    if (bottom < box.bottom) box.bottom = bottom;
    const float scale = float(box.right - box.left) / float(Width());
    return canvas ? DrawTree(canvas, box.left, box.top, scale) : true;
}
