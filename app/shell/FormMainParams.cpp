// The page "Mapa": the draw parameter and its colour scale, the lot list,
// the map options, and the GPS settings exchanged with the project.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/shell/FormMain.h"
#include "platform/vcl/CLocale.h"

namespace {

// Reads the leading integer and ignores what follows, so "12.5" gives 12. If no number is found,
// out is left untouched and the caller can keep its own default.
bool ReadIntText(const AnsiString& text, int& out)
{
    int v = 0;
    if (std::sscanf(text.c_str(), "%d", &v) != 1) return false;
    out = v;
    return true;
}

int ReadInt(const AnsiString& text, int fallback)
{
    int v = fallback;
    return ReadIntText(text, v) ? v : fallback;
}

// An end pointer that has not moved from the start means that nothing was converted. This
// separates an unreadable text, which yields the fallback, from a genuine 0.
double ReadDouble(const AnsiString& text, double fallback)
{
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    char* end = nullptr;
    const double v = StrToDoubleC(s, &end);
    return end && end != s ? v : fallback;
}

AnsiString Fmt1(double v) { return AnsiString(FormatC("%.1f", v)); }
AnsiString FmtInt(long long v) { return AnsiString(FormatC("%lld", v)); }

// Middle value of classes 1 and 2 and the error of class 2 against it, from
// the classes' own (untruncated) values.
void TargetAndError(double a, double c, double& target, double& error)
{
    // Reverses the limits that BuildColorScale computes. Target 100 with 20 percent gives 40, 80
    // and 120 there; the upper two, 80 and 120, lead back to target 100 and error 20 here. A
    // target of 0 gives error 0 to avoid the division.
    target = a + (c - a) / 2;
    error = target != 0 ? (c - target) * 100 / target : 0;
}

} // namespace

// Lets through backspace (8), the decimal point and digits. A comma or a sign is refused.
bool TFormMain::AcceptParamKey(char ch) { return ch == 8 || ch == '.' || (ch >= '0' && ch <= '9'); }

// Shows the given panel and hides the others in the list; nullptr matches none of them and hides
// them all.
void TFormMain::ShowParamPanel(TControl* panel)
{
    for (TControl* p : {static_cast<TControl*>(pAreas.get()), static_cast<TControl*>(pSpeedParamsAVG.get()),
                        static_cast<TControl*>(pSeedP10MParams.get()), static_cast<TControl*>(pSeedKGHAParams.get()),
                        static_cast<TControl*>(pAlarmParams.get())})
        p->SetVisible(p == panel);
}

// Puts the checked boxes together by their bit numbers, not by their order: bits 0 and 8 give 1 +
// 256 = 257.
int TFormMain::SelectedAlarmMask()
{
    int mask = 0;
    for (auto& [box, bit] : alarmBoxes)
        if (box->Checked()) mask |= 1 << bit;
    return mask;
}

// Turns the fields of the chosen parameter into a class count and three values for the project's
// colour scale. Out-of-range density and dose entries are corrected and written back, so the user
// sees the figures in effect. On false, lineStyle keeps the caller's value.
bool TFormMain::BuildColorScale(int& lineStyle)
{
    const int index = cbDrawParams->ItemIndex();
    if (index < 0) return false;
    if (index > 7) {
        EnableMainMenu(true);
        return false;
    }
    double low = 0, mid = 0, high = 0;
    int n = 0;
    switch (index) {
    case 0:
        n = 8;
        break;
    case 1: {
        // The class count was remembered by cbDrawParamsChange when it loaded this scale, so
        // redrawing keeps the number of classes. Speed 7 with 20 percent gives 5.6, 7 and 8.4.
        n = cspebPColorsAvg;
        const double v = ReadDouble(ebspeedPAvg->Text(), 0);
        const double e = ReadDouble(ebspeedPAvgErr->Text(), 0);
        mid = v;
        low = (100 - e) * v * 0.01;
        high = v * (e + 100) * 0.01;
        break;
    }
    case 2: {
        double s = ReadDouble(ebseedPPP10m->Text(), 0) * 10;
        int e = ReadInt(ebseedPPP10mErr->Text(), 0);
        // Written as a negation so that a value that is not a number also becomes 0; a plain s < 0
        // would let it through.
        if (!(s >= 0)) s = 0;
        s = std::min(s, 500.0);
        e = std::clamp(e, 5, 100);
        ebseedPPP10m->SetText(Fmt1(s * 0.1));
        ebseedPPP10mErr->SetText(FmtInt(e));
        // The range is lopsided: three errors below the target and one above. Target 100 with 20
        // percent gives 40 and 120, and the middle of 80 lies exactly one error below the target.
        low = s - s * e * 3 * 0.01;
        high = s + s * e * 0.01;
        mid = (low + high) * 0.5;
        n = 3;
        break;
    }
    case 3:
    case 4:
    case 5: {
        // The products are formed in long long because a large entry times the percentage times 3
        // would overflow an int. The divisions drop fractions: 15 with 10 percent gives 15 - 4 =
        // 11 and 15 + 1 = 16. The used dose is corrected here but does not enter the scale.
        long long t = std::max(ReadInt(ebSeedKgHa->Text(), 0), 10);
        long long e = std::clamp(ReadInt(ebSeedKgHaErr->Text(), 0), 10, 100);
        long long u = std::max(ReadInt(ebSeedKgHaUsed->Text(), 0), 10);
        ebSeedKgHa->SetText(FmtInt(t));
        ebSeedKgHaErr->SetText(FmtInt(e));
        ebSeedKgHaUsed->SetText(FmtInt(u));
        low = double(t - (e * t * 3) / 100);
        high = double(t + (e * t) / 100);
        mid = (low + high) * 0.5;
        n = 3;
        break;
    }
    case 6:
        // The alarm mask travels as the highest value of the scale, and cbDrawParamsChange takes
        // it from there to set the boxes again.
        high = SelectedAlarmMask();
        n = 3;
        break;
    case 7: {
        // Date and time have no input fields, so the limits come from the existing scale. An empty
        // scale leaves them at 0 and avoids asking for a value at index -1.
        CGBDPColor& c = Project().ColorScales[7];
        const int count = int(c.GetCount());
        if (count > 0) {
            low = c.GetValue(0);
            mid = c.GetValue(count / 2);
            high = c.GetValue(count - 1);
        }
        n = 64;
        break;
    }
    default:
        break;
    }
    Project().SetColorScale(index, n, low, mid, high);
    UpdateActions();
    lineStyle = rbLines->Checked() ? 0 : rbPoints->Checked() ? 2 : 3;
    return true;
}

// The early return for a missing parameter comes before the menu is locked, so it cannot leave the
// menu disabled. The button is enabled again after a successful drawing and otherwise stays off.
void TFormMain::btnGenMapClick()
{
    stale_ = false;
    btnGenMap->SetEnabled(false);
    if (cbDrawParams->ItemIndex() < 0) return;
    EnableMainMenu(false);
    CGBDPjt& p = Project();
    // Compared first, so that the project is notified of a title change only when the text really
    // differs.
    if (!(ebTitle->Text() == p.Title.Text)) {
        p.Title.Text = ebTitle->Text();
        p.Title.NotifyAttributesChanged(&p.Title);
    }
    p.SetWhiteBackground(!chkbBkGrndBlack->Checked());
    int style = 3;
    if (BuildColorScale(style)) {
        map_->DrawMap(cbDrawParams->ItemIndex(), style, 1.0f);
        btnGenMap->SetEnabled(true);
    }
    EnableMainMenu(true);
}

// The counterpart of BuildColorScale: it fills the input fields from the scale stored in the
// project. The selections and their statistics are brought up to date first, because the choice
// between the two density units depends on them.
void TFormMain::cbDrawParamsChange()
{
    CGBDPjt& p = Project();
    int index = cbDrawParams->ItemIndex();
    if (index < 0) {
        ShowParamPanel(nullptr);
        p.MapType = 0;
        return;
    }
    p.UpdateSelections();
    CGBDRecordSel* sel = p.GetSelection();
    if (sel) sel->UpdateStatistics();
    const bool fine = sel && sel->Stats.FineDominant;
    // Fine grain is shown by weight and other grain by plants, so the entry that does not suit the
    // selection is replaced by its partner: choosing 2 with mostly fine grain gives 3. Without a
    // selection, 3 becomes 2.
    if (index == 2 && fine) index = 3;
    else if (index == 3 && !fine) index = 2;
    cbDrawParams->SetItemIndex(index);
    p.MapType = index;
    CGBDPColor& c = p.ColorScales[index];
    const int n = int(c.GetCount());
    switch (index) {
    case 0:
        ShowParamPanel(pAreas.get());
        break;
    case 1: {
        cspebPColorsAvg = n;
        ShowParamPanel(n >= 2 ? pSpeedParamsAVG.get() : nullptr);
        if (n < 1) break;
        const double low = c.GetValue(0), high = c.GetValue(n - 1);
        const double mid = (low + high) * 0.5;
        ebspeedPAvg->SetText(AnsiString(FormatC("%.1lf", mid)));
        long long err = 30;
        // Adding mid - 1 before the division rounds most fractions up. Limits 5.6 and 8.4 give mid
        // 7 and (140 + 6) / 7 = 20.86, cut to 20. An error outside 0 to 100 is shown as 100.
        if (mid > 0 && high > mid) err = (long long)(((high - mid) * 100 + mid - 1) / mid);
        if (err < 0 || err > 100) err = 100;
        ebspeedPAvgErr->SetText(FmtInt(err));
        break;
    }
    case 2: {
        ShowParamPanel(n >= 2 ? pSeedP10MParams.get() : nullptr);
        if (n != 3) break;
        double b = 0, err = 0;
        TargetAndError(c.GetValue(1), c.GetValue(2), b, err);
        if (b < 1) {
            ebseedPPP10m->SetText("10.0");
            ebseedPPP10mErr->SetText("20");
        } else {
            ebseedPPP10m->SetText(Fmt1(b * 0.1));
            ebseedPPP10mErr->SetText(FmtInt(std::llround(err)));
        }
        break;
    }
    case 3:
    case 4:
    case 5: {
        ShowParamPanel(n >= 2 ? pSeedKGHAParams.get() : nullptr);
        if (n != 3) break;
        if (sel) {
            const GBDDOSECAL& cal = index == 3 ? sel->SeedCal : index == 4 ? sel->Fert1Cal : sel->Fert2Cal;
            // filling_ tells ebSeedKgHaUsedChange that the program is writing, so the figure just
            // read from the calibration is not stored back as if the user had typed it.
            ++filling_;
            ebSeedKgHaUsed->SetText(FmtInt(cal.Used));
            --filling_;
        }
        double b = 0, err = 0;
        TargetAndError(c.GetValue(1), c.GetValue(2), b, err);
        if (b < 1) {
            ebSeedKgHa->SetText("100");
            ebSeedKgHaErr->SetText("20");
        } else {
            ebSeedKgHa->SetText(FmtInt(std::llround(b)));
            ebSeedKgHaErr->SetText(FmtInt(std::llround(err)));
        }
        break;
    }
    case 6: {
        ShowParamPanel(pAlarmParams.get());
        if (n != 3) break;
        // Goes through a signed 64-bit integer because converting a negative double directly to
        // unsigned is undefined. The lower 16 bits are the range that the alarm boxes use.
        unsigned mask = unsigned(int64_t(c.GetValue(2))) & 0xFFFFu;
        // Only the alarms the monitor watched in the middle lot.
        CGBDRecordSel* sel = Project().GetSelection();
        if (sel && sel->GetCount() > 0) {
            CGPSBinData* lot = sel->GetAt(sel->GetCount() / 2);
            const int cfgs = lot ? lot->Cfgs.GetCount() : 0;
            if (cfgs > 0) mask &= unsigned(CfgValue(*lot->Cfgs[cfgs / 2], GBDCFG_ALARMMASK)) & 0xFFFFu;
        }
        for (auto& [box, bit] : alarmBoxes) {
            const bool on = (mask >> bit) & 1u;
            if (box->Checked() != on) box->SetChecked(on);
        }
        break;
    }
    default:
        ShowParamPanel(nullptr);
        break;
    }
}

// Rebuilds the list and lotIndex_ in step: entry n of lotIndex_ is the index in Areas of the lot
// on row n. busy stops a nested call before it can clear a half-filled list, and filling_ keeps
// the mode buttons set here from starting rbModeGGClick.
void TFormMain::FillLotList()
{
    static bool busy = false;
    if (busy) return;
    busy = true;
    ++filling_;
    CGBDPjt& p = Project();
    p.UpdateSelections();
    lbAreas->Clear();
    lotIndex_.SetCount(0);
    const bool coarse = p.GetSel(GBDSEL_COARSE)->Enabled != 0;
    const bool fine = p.GetSel(GBDSEL_FINE)->Enabled != 0;
    const bool other = p.GetSel(GBDSEL_OTHER)->Enabled != 0;
    rbModeGG->SetChecked(coarse);
    if (fine) rbModeGF->SetChecked(true);
    int unnamed = 0;
    for (uint32_t i = 0; i < p.Areas.GetCount(); ++i) {
        CGPSBinData* lot = p.Areas[i];
        const uint32_t count = lot->Points.GetPointCount();
        int kind = -1, type = -1;
        if (count > 0) {
            // The middle point stands for the whole lot when its kind and grain are decided. A lot
            // without points keeps -1 in both and is not listed.
            const GBDPOINT& mid = lot->Points.GetPoints()[count / 2];
            kind = mid.Kind;
            type = mid.PointType;
        }
        const bool isCoarse = type == 2 || type == 5;
        const bool isFine = type == 1 || type == 6 || type == 7;
        const bool listed = (kind == 1 && isCoarse && coarse) || (kind == 1 && isFine && fine) || (kind == 2 && other);
        if (!listed) continue;
        AnsiString line;
        if (lot->Cfgs.GetCount() > 0) {
            const int lotNumber = CfgValue(*lot->Cfgs[0], GBDCFG_LOT);
            const char* grain = kind == 1 && isFine ? "GF" : kind == 1 && isCoarse ? "GG" : "--";
            // The number of points is taken as the duration in seconds. 3725 points are shown as
            // 001hs, 02min, 05s. The factor at the end of the line turns square metres into
            // hectares.
            const long long secs = count;
            line = AnsiString(FormatC("Lote %04d %s: %03lldhs, %02lldmin, %02llds %.1lf Hect\341reas", lotNumber, grain,
                                      secs / 3600, (secs / 60) % 60, secs % 60,
                                      lot->Points.GetSeededArea(p.Settings.CS2CS.GetTarget()) * 0.0001));
        } else {
            line = AnsiString(FormatC("Trayecto %02d", ++unnamed));
        }
        lbAreas->Add(line, lot->Enabled != 0);
        lotIndex_.Add(int(i));
    }
    // Comes after the lots and gets no entry in lotIndex_. lbAreasClickCheck recognises the row by
    // just that, together with its text.
    if (!p.SeedRateMap.IsEmpty()) lbAreas->Add("Mapa de Dosificaci\363n", p.SeedRateMap.Enabled != 0);
    lbAreas->SetVisible(lbAreas->Count() > 0);
    lAreas->SetVisible(lbAreas->Count() > 0);
    rbModeGG->SetVisible(p.GetSel(GBDSEL_ALL_COARSE)->GetCount() > 0);
    rbModeGF->SetVisible(p.GetSel(GBDSEL_ALL_FINE)->GetCount() > 0);
    --filling_;
    busy = false;
}

// Carries the check marks and grain modes over to the project and then decides whether the view
// can stay. The old extent is copied beforehand, because refreshing the selection replaces it.
void TFormMain::lbAreasClickCheck()
{
    CGBDPjt& p = Project();
    p.UpdateSelections();
    CGBDRecordSel* sel = p.GetSelection();
    sel->Refresh();
    const CGISObjectArea old = sel->Extent;
    // i is declared outside the loop because its final value is needed: with three lots it stops
    // at 3, the row where the dosing map would be.
    int i = 0;
    for (; i < lbAreas->Count() && i < int(p.Areas.GetCount()) && i < int(lotIndex_.GetCount()); ++i) {
        const int idx = lotIndex_[size_t(i)];
        if (idx < 0 || idx >= int(p.Areas.GetCount())) continue;
        CGPSBinData* lot = p.Areas[uint32_t(idx)];
        const uint8_t on = lbAreas->Checked(i) ? 1 : 0;
        if (lot->Enabled != on) {
            lot->NotifyAttributesChanged(lot);
            lot->Enabled = on;
        }
    }
    if (i < lbAreas->Count() && lbAreas->Item(i) == "Mapa de Dosificaci\363n")
        p.SeedRateMap.Enabled = lbAreas->Checked(i) ? 1 : 0;
    p.GetSel(GBDSEL_COARSE)->Enabled = rbModeGG->Checked() ? 1 : 0;
    p.GetSel(GBDSEL_FINE)->Enabled = rbModeGF->Checked() ? 1 : 0;
    p.AttributesDirty = 1;
    p.UpdateSelections();
    p.UpdateColorScales(8);
    sel = p.GetSelection();
    sel->Refresh();
    const CGISObjectArea& now = sel->Extent;
    const bool inside = now.MinX >= old.MinX && now.MinY >= old.MinY && now.MaxX <= old.MaxX && now.MaxY <= old.MaxY;
    // The view stays if the new extent lies within the old one and still has at least a fifth of
    // its width or height. From a width of 1000, 200 passes and 199 does not, unless the height is
    // sufficient. Otherwise the map zooms to the full extent.
    const bool large = 5 * (now.MaxX - now.MinX) >= old.MaxX - old.MinX || 5 * (now.MaxY - now.MinY) >= old.MaxY - old.MinY;
    if (inside && large) map_->Refresh();
    else map_->ZoomAll();
    UpdateActions();
}

// The flags are written first because FillLotList reads them back to set the buttons and filter
// the lots. lbAreasClickCheck then works with rows that match the new list.
void TFormMain::rbModeGGClick()
{
    if (filling_ > 0) return;
    CGBDPjt& p = Project();
    p.GetSel(GBDSEL_COARSE)->Enabled = rbModeGG->Checked() ? 1 : 0;
    p.GetSel(GBDSEL_FINE)->Enabled = rbModeGF->Checked() ? 1 : 0;
    p.AttributesDirty = 1;
    FillLotList();
    lbAreasClickCheck();
}

void TFormMain::ebSeedKgHaUsedChange()
{
    MarkStale();
    if (filling_ > 0) return;
    const AnsiString text = ebSeedKgHaUsed->Text();
    int u = 0;
    const int index = cbDrawParams->ItemIndex();
    // An empty or unreadable text is left alone, so the user can clear the field and go on typing.
    // The index test limits the entry to the three dose parameters.
    if (text.IsEmpty() || !ReadIntText(text, u) || index < 3 || index > 5) return;
    CGBDRecordSel* sel = Project().GetSelection();
    if (!sel) return;
    GBDDOSECAL& cal = index == 3 ? sel->SeedCal : index == 4 ? sel->Fert1Cal : sel->Fert2Cal;
    if (u != cal.Used) {
        if (index == 3) sel->SetSeedKgHaUsed(u, cal.Ref);
        else if (index == 4) sel->SetFert1KgHaUsed(u, cal.Ref);
        else sel->SetFert2KgHaUsed(u, cal.Ref);
    }
    // cal is a reference, so this reads the figure as it stands after the setter. Writing it back
    // also tidies the text: "050" becomes "50". The counter keeps that write from being handled as
    // a new entry.
    const AnsiString stored = FmtInt(cal.Used);
    if (!(text == stored)) {
        ++filling_;
        ebSeedKgHaUsed->SetText(stored);
        --filling_;
    }
}

void TFormMain::chkbBkGrndBlackClick()
{
    Project().SetWhiteBackground(!chkbBkGrndBlack->Checked());
    map_->Redraw();
}

// Clears gpsChanged_ at the very end, since writing the fields can raise it through their
// handlers. The seed delay has no field here and is kept in a member until ApplyGPSSettings.
void TFormMain::ShowGPSSettings()
{
    const CGPSBinDataCfg& s = Project().Settings;
    cspebGFSeedDelay = s.GFSeedDelay;
    ebGMTime->SetText(FmtInt(s.GMTime));
    ebMaxTrkP2PTime->SetText(FmtInt(s.MaxTrkP2PTime));
    ebMaxPDOP->SetText(Fmt1(s.MaxDOP));
    ebMinSpeed->SetText(Fmt1(s.MinSpeed));
    chkbCompressTrk->SetChecked(s.ComprimirTrack != 0);
    ebMaxDeltaV->SetText(AnsiString(FormatC("%.1lf", s.MaxDeltaV)));
    ebMaxDeltaH->SetText(AnsiString(FormatC("%.1lf", s.MaxDeltaH)));
    ebMaxDeltaDir->SetText(AnsiString(FormatC("%.1lf", s.MaxDeltaDir)));
    CGPSBinDataCfg& ms = Project().Settings;
    ebProjectionTo->SetText(ms.CS2CS.GetTarget()->Name);
    gpsChanged_ = false;
}

// Starts from the defaults, so a setting that is not assigned below gets its default and not the
// project's previous value. Unreadable fields fall back to the second argument of the read
// functions.
void TFormMain::ApplyGPSSettings()
{
    CGPSBinDataCfg cfg;
    cfg.SetDefaults();
    cfg.GFSeedDelay = std::clamp(cspebGFSeedDelay, 0, 32);
    cfg.GMTime = ReadInt(ebGMTime->Text(), 0);
    cfg.MaxTrkP2PTime = ReadInt(ebMaxTrkP2PTime->Text(), 5);
    cfg.MaxDOP = float(ReadDouble(ebMaxPDOP->Text(), 20.0));
    cfg.MinSpeed = float(ReadDouble(ebMinSpeed->Text(), 1.0));
    cfg.ComprimirTrack = chkbCompressTrk->Checked() ? 1 : 0;
    cfg.MaxDeltaV = ReadDouble(ebMaxDeltaV->Text(), 0);
    cfg.MaxDeltaH = ReadDouble(ebMaxDeltaH->Text(), 0);
    cfg.MaxDeltaDir = ReadDouble(ebMaxDeltaDir->Text(), 0);
    Project().Settings.Copy(cfg);
    // Must follow the copy, so that the project's projection pointer refers to the target of the
    // settings now in force.
    Project().m_pProjection = Project().Settings.CS2CS.GetTarget();
    gpsChanged_ = false;
}

// The settings are applied first so that the filters work with the values on screen. The selection
// is refreshed before its end points are read, as they bound the range to filter. Without a
// selection the filtering is skipped, but the map is still refreshed and the menu items are
// enabled again.
void TFormMain::aFileApplyFiltersExecute()
{
    mnuFileOpen->OwnEnabled = false;
    mnuApplyFilters->OwnEnabled = false;
    ApplyGPSSettings();
    CGBDRecordSel* sel = Project().GetSelection();
    if (sel) {
        sel->Refresh();
        Project().ApplyFilters(sel->Merged.GetMinPoint(), sel->Merged.GetMaxPoint(), AnsiString());
    }
    map_->Refresh();
    mnuFileOpen->OwnEnabled = true;
    mnuApplyFilters->OwnEnabled = true;
    RefreshMenu();
}
