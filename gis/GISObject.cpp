/*
 * Ties map objects into a tree and reports the progress of long jobs. Change notifications climb
 * the parent links, while progress messages go straight to the root's sink. There Dispatch updates
 * a stack of levels, and Report calls the callbacks and turns a cancel request into a status. A
 * job sends BEGIN, then TOTAL to open level 0, then steps with optional PUSH and POP pairs, and
 * END last; a false result tells it to stop.
 */
#include "gis/GISObject.h"

#include <climits>

#include "platform/win/Windows.h"

namespace {

uint32_t TickNow()
{
    return GetTickCount();
}

// Position x 100 / total in 64 bits; without a total a value that starts at
// 100 and creeps towards 200 as the position grows.
int64_t LevelPercent(const P_DATA& l)
{
    // The product needs 64 bits because a 32-bit position times 100 can overflow. Without a total
    // the result lies between 100 and 199: position 50 gives 150, position 1000 gives 1000 / 11 +
    // 100 = 190.
    const uint64_t p = l.Position;
    if (l.Total > 0) return static_cast<int64_t>(p * 100u / l.Total);
    return static_cast<int64_t>(p / (p / 100u + 1u) + 100u);
}

int SaturateInt(int64_t v)
{
    // A position far beyond a small total gives a percentage too large for int, so it is clamped
    // rather than cut off.
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

} // namespace

// ---------------------------------------------------------------------------
// CGISObject

CGISObject::CGISObject(CGISObject* parent, int typeCode)
    : Type(typeCode), Parent(parent), Index(-1), UserKey(0), Progress(nullptr),
      GeometryDirty(0), AttributesDirty(0)
{
}

// Parent and sink are copied as pointers, so both objects then share them; the parent's own list
// is not touched.
void CGISObject::Copy(const CGISObject& other)
{
    if (&other == this) return;
    Type = other.Type;
    Parent = other.Parent;
    Index = other.Index;
    OnGeometryChanged = other.OnGeometryChanged;
    OnAttributesChanged = other.OnAttributesChanged;
    Progress = other.Progress;
    GeometryDirty = other.GeometryDirty;
    AttributesDirty = other.AttributesDirty;
}

void CGISObject::GeometryChanged(CGISObject*) {}
void CGISObject::AttributesChanged(CGISObject*) {}

void CGISObject::NotifyGeometryChanged(CGISObject* sender, int64_t arg)
{
    // The flag is set before the hook runs, so a hook that refreshes on a dirty flag sees the
    // change.
    GeometryDirty = 1;
    GeometryChanged(sender);
    // The climb sits between hook and callback: when the first callback runs, at the root, every
    // object on the path has been marked and has run its hook.
    if (Parent) Parent->NotifyGeometryChanged(sender, arg);
    if (OnGeometryChanged) OnGeometryChanged(this, sender, arg);
}

void CGISObject::NotifyAttributesChanged(CGISObject* sender, int64_t arg)
{
    AttributesDirty = 1;
    AttributesChanged(sender);
    if (Parent) Parent->NotifyAttributesChanged(sender, arg);
    if (OnAttributesChanged) OnAttributesChanged(this, sender, arg);
}

CGISObject* CGISObject::GetRoot()
{
    CGISObject* o = this;
    while (o->Parent) o = o->Parent;
    return o;
}

const CGISObject* CGISObject::GetRoot() const
{
    const CGISObject* o = this;
    while (o->Parent) o = o->Parent;
    return o;
}

bool CGISObject::Post(int code, int64_t value, const char* text, CGISObject* sender)
{
    CGISObject* root = GetRoot();
    // Without a sink the answer is true, so a job runs to its end unobserved.
    if (!root->Progress) return true;
    return root->Progress->Dispatch(root, code, value, text, sender);
}

bool CGISObject::PostProgress(int code, int64_t value, CGISObject* sender)
{
    return Post(code, value, nullptr, sender);
}

bool CGISObject::PostProgress(int code, const AnsiString& text, CGISObject* sender)
{
    return Post(code, 0, text.c_str(), sender);
}

bool CGISObject::IsCancelled() const
{
    const CGISProgress* p = GetRoot()->Progress;
    return p ? p->Cancel != 0 : false;
}

int CGISObject::GetStatus() const
{
    const CGISProgress* p = GetRoot()->Progress;
    return p ? p->Status : GISSTATUS_OK;
}

AnsiString CGISObject::GetErrorText() const
{
    const CGISProgress* p = GetRoot()->Progress;
    return p ? p->ErrorText : AnsiString();
}

void CGISObject::SetCancel(uint8_t v)
{
    if (Parent) Parent->SetCancel(v);
    if (Progress) Progress->Cancel = v;
}

void CGISObject::SetStatus(int v)
{
    if (Parent) Parent->SetStatus(v);
    // The first status other than GISSTATUS_OK sticks until GISPRG_BEGIN; setting GISSTATUS_OK
    // later does not clear it.
    if (Progress && Progress->Status == GISSTATUS_OK) Progress->Status = v;
}

void CGISObject::SetErrorText(const AnsiString& text)
{
    if (Parent) Parent->SetErrorText(text);
    if (Progress) Progress->SetErrorText(text);
}

// ---------------------------------------------------------------------------
// CGISProgress

CGISProgress::CGISProgress()
    : LevelCount(0), Cancel(0), Status(GISSTATUS_OK), CancelObject(nullptr),
      StartTick(TickNow()), LastReportTick(StartTick), RemainingTime(0), TotalTime(0)
{
}

void CGISProgress::SetErrorText(const AnsiString& text)
{
    // An empty text does not count as recorded, so a later one can still fill the slot.
    if (ErrorText.IsEmpty()) ErrorText = text;
}

// Extrapolates linearly from the time since StartTick: 2000 ms at 25 percent give a total of 8000
// and 6000 remaining. Above 100 percent, as in jobs without a total, the remaining time turns
// negative.
void CGISProgress::EstimateTime(double percent)
{
    if (percent > 1e-12) {
        const uint32_t elapsed = TickNow() - StartTick;
        double total = static_cast<double>(elapsed) * 100.0 / percent;
        // Clamped before the cast, since converting an out-of-range double to an integer is
        // undefined.
        if (total > INT32_MAX) total = INT32_MAX;
        TotalTime = static_cast<int32_t>(total);
        // The remaining time is taken from the truncated total.
        const int64_t remaining = static_cast<int64_t>(TotalTime) - static_cast<int64_t>(elapsed);
        RemainingTime = static_cast<int32_t>(remaining < INT32_MIN ? INT32_MIN : remaining);
    } else {
        TotalTime = 0;
        RemainingTime = 0;
    }
}

bool CGISProgress::Dispatch(CGISObject*, int code, int64_t value, const char* text, CGISObject* sender)
{
    // Only the low 32 bits are kept. A step of -1 becomes 4294967295, and the unsigned addition
    // then wraps, moving the position back by one.
    const uint32_t v = static_cast<uint32_t>(value);
    switch (code) {
    case GISPRG_BEGIN:
        Title = AnsiString(text);
        StartTick = TickNow();
        Cancel = 0;
        Status = GISSTATUS_OK;
        ErrorText = AnsiString();
        CancelObject = nullptr;
        LevelCount = 0;
        break;
    case GISPRG_TOTAL:
        // The clock restarts here, so preparation between BEGIN and TOTAL does not distort the
        // time estimates.
        StartTick = TickNow();
        LevelCount = 1;
        Levels[0].Total = v;
        Levels[0].Position = 0;
        Levels[0].LastPercent = -1;
        break;
    case GISPRG_TEXT:
        Levels[0].Caption = AnsiString(text);
        if (OnMain && !OnMain(-1, text)) Cancel = 1;
        if (OnLevel && !OnLevel(0, -1, text)) Cancel = 1;
        break;
    case GISPRG_STEP:
        Levels[0].Position += v;
        break;
    case GISPRG_POS:
        Levels[0].Position = v;
        break;
    case GISPRG_PUSH: {
        // At GISPRG_MAXLEVELS the count stays put and the deepest level is reused, which keeps the
        // index inside the array.
        if (LevelCount < GISPRG_MAXLEVELS) ++LevelCount;
        P_DATA& l = Levels[LevelCount - 1];
        l.Total = v;
        l.Position = 0;
        l.LastPercent = -1;
        break;
    }
    case GISPRG_CAPTION:
        if (LevelCount >= 2) {
            Levels[LevelCount - 1].Caption = AnsiString(text);
            if (OnLevel && !OnLevel(LevelCount - 1, -1, text)) Cancel = 1;
        }
        break;
    case GISPRG_LEVELPOS:
        if (LevelCount >= 2) {
            P_DATA& l = Levels[LevelCount - 1];
            // The job moves by the sub-level's change, so both must count in the same units: going
            // from 30 to 45 adds 15. The difference has to be taken before the sub-level's
            // position is overwritten.
            Levels[0].Position += v - l.Position;
            l.Position = v;
        }
        break;
    case GISPRG_ADVANCE:
        Levels[0].Position += v;
        if (LevelCount >= 2) Levels[LevelCount - 1].Position += v;
        break;
    case GISPRG_POP:
        if (LevelCount >= 2) --LevelCount;
        // After the decrement the count is the zero-based index of the level just closed: closing
        // the third level reports 2.
        if (OnLevel && !OnLevel(LevelCount, -2, nullptr)) Cancel = 1;
        break;
    case GISPRG_END:
        LevelCount = 0;
        if (OnMain && !OnMain(-2, nullptr)) Cancel = 1;
        if (OnLevel && !OnLevel(0, -2, nullptr)) Cancel = 1;
        LastReportTick = TickNow();
        // Returns without going through Report, so no percentage follows the closing -2 calls.
        return Cancel == 0 && Status == GISSTATUS_OK;
    default:
        return true;
    }
    return Report(sender);
}

bool CGISProgress::Report(CGISObject* sender)
{
    if (OnMain) {
        P_DATA& l1 = Levels[0];
        double percent;
        if (l1.Total > 0)
            percent = l1.Position * 100.0 / l1.Total;
        else
            percent = static_cast<double>(LevelPercent(l1));
        // The display uses whole percents, while the time estimate gets the fraction: 1 of 3 shows
        // 33 but estimates with 33.33.
        const int g = SaturateInt(static_cast<int64_t>(percent));
        const uint32_t now = TickNow();
        // Unsigned subtraction stays correct when the tick counter wraps to 0.
        const uint32_t since = now - LastReportTick;
        // Limits the callback rate: a changed percent waits until more than 50 ms have passed, and
        // an unchanged one is repeated after more than 500 ms, which keeps the receiver alive
        // during slow steps.
        if ((g != l1.LastPercent && since > 50) || since > 500) {
            EstimateTime(percent);
            LastReportTick = now;
            if (!OnMain(g, l1.Caption.c_str())) Cancel = 1;
            l1.LastPercent = g;
        }
    }
    if (OnLevel) {
        for (int i = 0; i < LevelCount; ++i) {
            const int p = SaturateInt(LevelPercent(Levels[i]));
            if (p != Levels[i].LastPercent && !OnLevel(i, p, Levels[i].Caption.c_str())) Cancel = 1;
        }
    }
    // Recorded only while the status is still OK, so an earlier error is not replaced and
    // CancelObject keeps the first sender.
    if (Cancel && Status == GISSTATUS_OK) {
        Status = GISSTATUS_CANCELLED;
        CancelObject = sender;
    }
    return Cancel == 0 && Status == GISSTATUS_OK;
}
