/*
 * Saves and restores the settings of registered objects as one flat list of text lines, and picks
 * the folder their file lives in. Saving lets each object append its block to a shared list, which
 * then goes to disk. Loading runs the other way, passing one line index from object to object, so
 * objects must be registered in the same order for both.
 */
#include "foundation/Config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "foundation/Files.h"
#include "foundation/Strings.h"
#include "platform/vcl/Cp1252.h"

namespace {

// Creates the folder and its missing parents (mode 0700).
bool makeFolders(const std::string& path)
{
    if (path.empty()) return false;
    // Starts at 1 so a leading slash is not taken as a folder: "/a/b" makes "/a" at i = 2, then
    // "/a/b" at i = 4, the end of the string.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also given for a plain file of that name, so the end result must be checked to be
    // a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last path component.
AnsiString baseName(const AnsiString& path)
{
    const std::string& s = path.str();
    size_t i = s.find_last_of("/\\");
    return i == std::string::npos ? path : AnsiString(s.substr(i + 1));
}

} // namespace

AnsiString GetProgramDataFolder(ProgramDataKind kind)
{
    AnsiString prog = GetProgramFolder();
    std::string sys = ToSystemPath(prog);
    if (!sys.empty() && ::access(sys.c_str(), W_OK) == 0) return prog;

    const bool settings = kind == ProgramDataKind::Settings;
    std::string base;
    const char* x = std::getenv(settings ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME");
    // A relative or empty value counts as unset. Every failure below falls back to the program
    // folder, even though it was not found writable.
    if (x && x[0] == '/') {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return prog;
        base = std::string(home) + (settings ? "/.config" : "/.local/state");
    }
    std::string dir = base + "/tellurion";
    if (!makeFolders(dir)) return prog;
    return FromSystemPath(dir);
}

// ---------------------------------------------------------------------------
// IObjCfg

bool IObjCfg::AddTo(TStrings* list)
{
    if (!list) return false;
    int index = list->Count();
    return WriteTo(list, &index);
}

bool IObjCfg::WriteTo(TStrings* list, int* index)
{
    if (!list) return false;
    int at = index ? *index : -1;
    // With 5 lines and *index 5, a name and 3 values go in at 5 to 8 and *index becomes 9.
    if (at < 0 || at > list->Count()) at = list->Count();
    if (!m_Section.IsEmpty()) list->Insert(at++, m_Section);
    const int n = GetCount();
    for (int i = 0; i < n; ++i) list->Insert(at++, GetValue(static_cast<unsigned>(i)));
    if (index) *index = at;
    return true;
}

bool IObjCfg::ReadFrom(TStrings* list, int* index)
{
    if (!list || !index) return false;
    if (*index < 0 || *index >= list->Count()) return false;
    if (!m_Section.IsEmpty()) {
        if (list->Get(*index).UpperCase() != m_Section.UpperCase()) return false;
        ++*index;
    }
    const int n = GetCount();
    // A name line has already been passed here, so this failure leaves *index just after it.
    if (n < 0 || list->Count() - *index < n) return false;
    for (int i = 0; i < n; ++i) {
        // The result is ignored so that a refused value still uses up its line and later values
        // keep their positions.
        SetValue(list->Get(*index), static_cast<unsigned>(i));
        ++*index;
    }
    return true;
}

// ---------------------------------------------------------------------------
// IObjCfgArray

bool IObjCfgArray::Add(IObjCfg* object, AnsiString section)
{
    CPtrArray<IObjCfg, 0>::Add(object);
    // A null object is still appended, hence the null tests in the loops below.
    if (object) object->SetSection(section);
    return true;
}

int IObjCfgArray::GetValueCount() const
{
    int64_t total = 0;
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (IObjCfg* o = GetAt(i)) total += o->GetCount();
    return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

bool IObjCfgArray::WriteTo(TStringList* list)
{
    if (!list) return false;
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (IObjCfg* o = GetAt(i)) o->AddTo(list);
    return true;
}

bool IObjCfgArray::ReadFrom(TStringList* list, int* index)
{
    if (!list || !index) return false;
    if (*index < 0) *index = 0;
    // Name lines are not counted, so this is only a lower bound: two named objects of 3 values
    // fill 8 lines but pass with 6.
    if (static_cast<int64_t>(list->Count()) < static_cast<int64_t>(*index) + GetValueCount()) return false;
    // An object whose name does not match leaves *index alone, so the next one tries the same
    // line.
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (IObjCfg* o = GetAt(i)) o->ReadFrom(list, index);
    return true;
}

bool IObjCfgArray::LoadFile(AnsiString path)
{
    if (path.IsEmpty()) path = GetDefaultFileName();
    CStringList lines;
    lines.LoadFromFile(path); // a missing file leaves the list empty
    int index = 0;
    return ReadFrom(lines.GetList(), &index);
}

bool IObjCfgArray::SaveFile(AnsiString path)
{
    CStringList lines;
    WriteTo(lines.GetList());
    // Stops before the file is touched, so an existing one is not replaced by an empty one.
    if (lines.GetCount() == 0) return false;
    if (path.IsEmpty()) path = GetDefaultFileName();
    return lines.SaveToFile(path);
}

AnsiString IObjCfgArray::GetDefaultFileName()
{
    AnsiString file = GetProgramFileName(".ini");
    if (file.IsEmpty()) return file;
    AnsiString folder = GetProgramDataFolder(ProgramDataKind::Settings);
    return folder + "/" + baseName(file);
}
