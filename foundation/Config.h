// Configuration objects and the settings file.
//
// A configuration object turns its settings into a fixed number of text
// lines and back. The settings file holds, for each registered object in
// registration order, its section name alone on a line (when it has one),
// then its value lines: no brackets, no keys; the position of a line says
// which value it holds. Lines end in CR LF; the text is Windows-1252.
#pragma once

#include "foundation/Containers.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Classes.h"

class IObjCfg {
public:
    IObjCfg() = default;
    IObjCfg(const IObjCfg&) = default;
    virtual ~IObjCfg() = default;
    // Copies the section name only; derived classes copy their own values.
    IObjCfg& operator=(const IObjCfg& o)
    {
        m_Section = o.m_Section;
        return *this;
    }

    // Number of value lines.
    virtual int GetCount() const = 0;
    // The text of value line index.
    virtual AnsiString GetValue(unsigned index) const = 0;
    // Parses value line index; false when the text is not acceptable.
    virtual bool SetValue(const AnsiString& text, unsigned index) = 0;

    // WriteTo at the end of the list.
    virtual bool AddTo(TStrings* list);
    // Inserts the name line (when there is a name) and the value lines at
    // *index, which advances past them; an index outside the list means its
    // end. False for a null list.
    virtual bool WriteTo(TStrings* list, int* index);
    // Reads this object's block at *index. False, *index unchanged, when the
    // name line differs from the section name (letter case ignored); false
    // when fewer lines than the values remain. Values that SetValue refuses
    // are skipped.
    virtual bool ReadFrom(TStrings* list, int* index);

    const AnsiString& GetSection() const { return m_Section; }
    void SetSection(const AnsiString& s) { m_Section = s; }

protected:
    AnsiString m_Section;
};

// The registered configuration objects, in registration order. The objects
// are not owned.
class IObjCfgArray : public CPtrArray<IObjCfg, 0> {
public:
    // Appends the object and sets its section name. True.
    bool Add(IObjCfg* object, AnsiString section);
    // The value lines of all objects (name lines not counted).
    int GetValueCount() const;
    // Every object's block, in order, at the end of the list. True.
    bool WriteTo(TStringList* list);
    // False, reading nothing, when the list holds fewer than *index +
    // GetValueCount lines; otherwise every object reads its block in turn
    // (an object whose name is not found keeps its values) and true.
    bool ReadFrom(TStringList* list, int* index);
    // An empty path means GetDefaultFileName. A missing file changes nothing
    // and answers false.
    bool LoadFile(AnsiString path);
    // Writes nothing and answers false when there is nothing to write.
    bool SaveFile(AnsiString path);
    // The program's file name with the extension ".ini", beside the program
    // while its folder is writable, else in $XDG_CONFIG_HOME/tellurion/.
    static AnsiString GetDefaultFileName();
};

// Where the program keeps a file of its own (no trailing separator): the
// program's folder while it is writable, else the per-user folder
// $XDG_CONFIG_HOME/tellurion (settings) or $XDG_STATE_HOME/tellurion (logs),
// created with mode 0700 when missing.
enum class ProgramDataKind { Settings, State };
AnsiString GetProgramDataFolder(ProgramDataKind kind);
