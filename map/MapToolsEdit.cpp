// The dose-area editor's input: picking, vertex drags, re-dosing, moving an
// area to the current product and deleting it.
#include "map/EditObj.h"

bool CGBDEditObj::Select(int, int) { return false; }
bool CGBDEditObj::SelectAt(int, int) { return false; }
bool CGBDEditObj::HitSelected(int, int) { return false; }
bool CGBDEditObj::FindAreaAt(int& kind, int& index, int, int) { kind = 0; index = -1; return false; }
bool CGBDEditObj::HoverTest(int, int) { return false; }
bool CGBDEditObj::ChangeValue() { return false; }
bool CGBDEditObj::DeleteSelected() { return false; }
bool CGBDEditObj::OnKeyDown(int) { return false; }
bool CGBDEditObj::OnMouseDown(int, int, int, int) { return false; }
bool CGBDEditObj::OnMouseMove(int, int, int) { return false; }
bool CGBDEditObj::OnDblClick(int, int, int, int) { return false; }
bool CGBDEditObj::Draw(TCanvas*) { return false; }
