// KML 2.1 documents for Google Earth: a tree of elements built in memory and
// written as a UTF-8 text file with CR LF line ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/Containers.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/FileIO.h"

// Holder of one open C stream; closes it, if open, when destroyed.
//
// CreateReplacement opens a new temporary file beside the target; Commit
// renames it over the target once everything was written, so that a failed
// save leaves the old file as it was.
class CIOFile {
public:
    CIOFile() = default;
    explicit CIOFile(FILE* fp) : m_fp(fp) {}
    CIOFile(const CIOFile&) = delete;
    CIOFile& operator=(const CIOFile&) = delete;
    ~CIOFile();

    bool CreateReplacement(const AnsiString& name);
    // Flushes, syncs and renames the replacement over its target; with ok
    // false (or on any failure) the temporary file is removed. The stream is
    // closed on every path. Answers whether the target was replaced.
    bool Commit(bool ok);

    FILE* Get() const { return m_fp; }
    operator FILE*() const { return m_fp; }

private:
    FILE* m_fp = nullptr;
    TAtomicFile m_replacement;
};

// Writes the text and "\r\n"; false when a write fails.
bool WriteKMLLine(FILE* fp, const AnsiString& text);

// One element of a document: its children (owned, in order of appending),
// its tag, the attribute text written inside its start tag, and the text
// written when it has no children.
//
// Texts are held as cp1252 and written as UTF-8. Values are escaped as XML
// character data when written; the attribute text is written as it stands,
// so builders that put caller texts in it escape them first (XmlEscape).
class CKMLObject : public CPtrArray<CKMLObject, 1> {
public:
    CKMLObject(CKMLObject* parent, const AnsiString& name, const AnsiString& value);
    virtual ~CKMLObject() = default;

    CKMLObject* parent = nullptr;  // not owning; null for the root
    AnsiString name;
    AnsiString attributes;
    AnsiString value;

    // Appends the element (taking ownership) and makes this its parent.
    CKMLObject* Add(CKMLObject* element);
    CKMLObject* AddElement(const AnsiString& name, const AnsiString& value);
    CKMLObject* AddName(const AnsiString& text);
    CKMLObject* AddDescription(const AnsiString& text);
    CKMLObject* AddFlag(const AnsiString& name, uint8_t flag);
    CKMLObject* AddOpen(uint8_t flag);
    CKMLObject* AddVisibility(uint8_t flag);
    // Colour as aabbggrr.
    CKMLObject* AddColor(uint32_t color);
    // 0 "normal", 1 "random"; any other mode adds nothing and answers null.
    CKMLObject* AddColorMode(int mode);
    CKMLObject* AddWidth(unsigned width);
    // 1 "relativeToGround", 2 "absolute", others "clampToGround".
    CKMLObject* AddAltitudeMode(int mode);
    CKMLObject* AddStyleUrl(const AnsiString& id);
    CKMLObject* AddStyle(const AnsiString& id);
    CKMLObject* AddLineStyle(uint32_t color, unsigned width, int altitudeMode);
    CKMLObject* AddPolyStyle(uint32_t color, uint8_t fill, uint8_t outline, int colorMode);
    CKMLObject* AddFolder(const AnsiString& name, const AnsiString& description, uint8_t visibility,
                          uint8_t open);
    CKMLObject* AddPlacemark(const AnsiString& name, const AnsiString& description);
    // points: count pairs of doubles, x (longitude) then y (latitude).
    CKMLObject* AddTrackPlacemark(const double* points, uint32_t count, const AnsiString& styleId,
                                  const AnsiString& name);
    // These four answer this element.
    CKMLObject* AddLineString(const double* points, uint32_t count);
    CKMLObject* AddPoint(double x, double y, double z);
    // Part k holds the points from starts[k] up to starts[k+1] (the last part
    // up to total). Parts whose range is empty or reversed, or that reach
    // past total, are written without points.
    CKMLObject* AddPolygon(const double* points, uint32_t total, const uint32_t* starts,
                           uint32_t partCount, int altitudeMode);
    CKMLObject* AddCoordinates(const double* points, uint32_t count, bool close);

    // Writes this element and its subtree, one blank of indent per level;
    // true when every line was written (a failed line does not stop it).
    bool Write(FILE* fp, int depth) const;

    CKMLObject* GetChild(uint32_t i) const { return GetAt(i); }
};

// A KML document: the root "kml" element with its single child "Document".
class CKML {
public:
    CKML();
    CKML(const CKML&) = delete;
    CKML& operator=(const CKML&) = delete;

    CKMLObject root;

    CKMLObject* GetDocument() const { return root.GetAt(0); }

    // Writes the document. False for a name of 3 characters or fewer, a file
    // that cannot be created or a line that cannot be written; the file is
    // replaced only when everything was written.
    bool SaveFile(const AnsiString& fileName) const;
};

// The text with &, <, > and " written as entity references, and the control
// characters that XML 1.0 does not allow (all below 0x20 but tab, LF and CR)
// left out. Works on cp1252 and UTF-8 texts alike.
std::string XmlEscape(const std::string& text, bool attribute);
