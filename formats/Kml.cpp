/*
 * Builds a tree of named nodes and writes it out as an indented KML document. The Add functions of
 * CKMLObject hang children under a node; Write walks the tree from the root and escapes values and
 * converts text to UTF-8 on the way out, so values are held as plain Cp1252 text. CKML starts the
 * tree with its kml and Document nodes, and its SaveFile writes through CIOFile, which commits the
 * new file only when the stream was written and closed without error.
 */
#include "formats/Kml.h"

#include <charconv>
#include <unistd.h>

#include "formats/BinFile.h"
#include "platform/vcl/Cp1252.h"

namespace {

// "%.8lf" in the C locale, whatever the process locale.
void AppendFixed(std::string& out, double v, int decimals)
{
    // The longest finite double takes 309 digits, a sign, a point and the 8 decimals asked for
    // here, so 400 characters are enough. If the conversion failed, nothing would be appended.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec == std::errc())
        out.append(buf, r.ptr);
}

// Puts no blanks inside a point, as in -73.25000000,45.50833333,0.0, because a blank separates one
// point from the next. z is text and copied as given.
void AppendPoint(std::string& out, const double* p, const char* z)
{
    AppendFixed(out, p[0], 8);
    out += ',';
    AppendFixed(out, p[1], 8);
    out += ',';
    out += z;
}

const char kNamespace[] = "http://earth.google.com/kml/2.1";
const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kSchemaLocation[] = "http://code.google.com/apis/kml/schema/kml21.xsd";

bool WriteLine(FILE* fp, const std::string& text)
{
    // The line end is tried even after a failed write; the failure is kept in the result.
    bool ok = true;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), fp) != text.size())
        ok = false;
    if (std::fwrite("\r\n", 1, 2, fp) != 2)
        ok = false;
    return ok;
}

}  // namespace

std::string XmlEscape(const std::string& text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute)
                out += "&quot;";
            else
                out += c;
            break;
        default:
            // XML 1.0 does not allow these control characters, so they are dropped. The cast keeps
            // bytes from 0x80 up, which are negative where char is signed, from being dropped with
            // them.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                break;
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------- CIOFile

CIOFile::~CIOFile()
{
    // A file that was not committed is given up here. After a Commit the stream is null and the
    // call does nothing.
    Commit(false);
}

bool CIOFile::CreateReplacement(const AnsiString& name)
{
    // A replacement still being written by this object is given up before a new one starts.
    Commit(false);
    if (!m_replacement.Open(name))
        return false;
    // The stream owns a duplicate; the replacement keeps its own descriptor
    // for the final sync and rename.
    int fd = ::dup(m_replacement.Fd());
    if (fd >= 0)
        m_fp = ::fdopen(fd, "wb");
    if (!m_fp) {
        // fdopen leaves the descriptor open when it fails, so it has to be closed here.
        if (fd >= 0)
            ::close(fd);
        m_replacement.Abort();
        return false;
    }
    return true;
}

bool CIOFile::Commit(bool ok)
{
    if (!m_fp)
        return false;
    // ferror also reports an earlier write that failed without its caller passing that on.
    // Flushing and closing come before the replacement's own Commit, so that no buffered bytes are
    // missing when the file is put in place.
    if (std::fflush(m_fp) != 0 || std::ferror(m_fp))
        ok = false;
    if (std::fclose(m_fp) != 0)
        ok = false;
    m_fp = nullptr;
    if (!m_replacement.IsOpen())
        return ok;
    if (ok)
        return m_replacement.Commit();
    m_replacement.Abort();
    return false;
}

// The text goes out as it is, neither escaped nor converted to UTF-8. A null stream gives false.
bool WriteKMLLine(FILE* fp, const AnsiString& text)
{
    return fp && WriteLine(fp, text.str());
}

// ------------------------------------------------------------- CKMLObject

CKMLObject::CKMLObject(CKMLObject* parent_, const AnsiString& name_, const AnsiString& value_)
    : parent(parent_), name(name_), value(value_)
{
}

// The element should not hang under another node already: its parent is redirected here, but the
// former parent's list keeps the pointer.
CKMLObject* CKMLObject::Add(CKMLObject* element)
{
    if (!element)
        return nullptr;
    CPtrArray<CKMLObject, 1>::Add(element);
    element->parent = this;
    return element;
}

CKMLObject* CKMLObject::AddElement(const AnsiString& name_, const AnsiString& value_)
{
    CKMLObject* e = new CKMLObject(this, name_, value_);
    // Until the array has taken the node nothing else refers to it, so a throw from the array
    // would leak it.
    try {
        CPtrArray<CKMLObject, 1>::Add(e);
    } catch (...) {
        delete e;
        throw;
    }
    return e;
}

CKMLObject* CKMLObject::AddName(const AnsiString& text) { return AddElement("name", text); }

CKMLObject* CKMLObject::AddDescription(const AnsiString& text) { return AddElement("description", text); }

CKMLObject* CKMLObject::AddFlag(const AnsiString& name_, uint8_t flag)
{
    return AddElement(name_, flag ? "1" : "0");
}

CKMLObject* CKMLObject::AddOpen(uint8_t flag) { return AddFlag("open", flag); }

CKMLObject* CKMLObject::AddVisibility(uint8_t flag) { return AddFlag("visibility", flag); }

CKMLObject* CKMLObject::AddColor(uint32_t color)
{
    // KML reads the eight hex digits as alpha, blue, green and red, so 0xff0000ff is opaque red.
    // The leading zeros must stay for that reason.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(color));
    return AddElement("color", buf);
}

// Modes other than 0 and 1 add no element and give null, so the result must be checked before it
// is used.
CKMLObject* CKMLObject::AddColorMode(int mode)
{
    if (mode == 0)
        return AddElement("colorMode", "normal");
    if (mode == 1)
        return AddElement("colorMode", "random");
    return nullptr;
}

CKMLObject* CKMLObject::AddWidth(unsigned width)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", width);
    return AddElement("width", buf);
}

CKMLObject* CKMLObject::AddAltitudeMode(int mode)
{
    // Values other than 1 and 2 fall back on clampToGround.
    const char* text = mode == 1 ? "relativeToGround" : mode == 2 ? "absolute" : "clampToGround";
    return AddElement("altitudeMode", text);
}

// The "#" makes this a reference within the same document, so id must equal the one given to
// AddStyle.
CKMLObject* CKMLObject::AddStyleUrl(const AnsiString& id) { return AddElement("styleUrl", "#" + id); }

CKMLObject* CKMLObject::AddStyle(const AnsiString& id)
{
    CKMLObject* style = AddElement("Style", "");
    // Write puts attributes out without escaping them, so the id is escaped here, quotes included.
    if (id.Length() > 0)
        style->attributes = AnsiString("id=\"" + XmlEscape(id.str(), true) + "\"");
    return style;
}

CKMLObject* CKMLObject::AddLineStyle(uint32_t color, unsigned width, int altitudeMode)
{
    CKMLObject* s = AddElement("LineStyle", "");
    s->AddColor(color);
    s->AddWidth(width);
    s->AddAltitudeMode(altitudeMode);
    s->AddElement("extrude", "1");
    return s;
}

CKMLObject* CKMLObject::AddPolyStyle(uint32_t color, uint8_t fill, uint8_t outline, int colorMode)
{
    CKMLObject* s = AddElement("PolyStyle", "");
    s->AddColor(color);
    s->AddColorMode(colorMode);
    s->AddFlag("fill", fill);
    s->AddFlag("outline", outline);
    return s;
}

// An empty name or description leaves no element, while both flags are written in either case. The
// new folder is returned, ready to take its content.
CKMLObject* CKMLObject::AddFolder(const AnsiString& name_, const AnsiString& description,
                                  uint8_t visibility, uint8_t open)
{
    CKMLObject* f = AddElement("Folder", "");
    if (name_.Length() > 0)
        f->AddName(name_);
    if (description.Length() > 0)
        f->AddDescription(description);
    f->AddVisibility(visibility);
    f->AddOpen(open);
    return f;
}

CKMLObject* CKMLObject::AddPlacemark(const AnsiString& name_, const AnsiString& description)
{
    CKMLObject* p = AddElement("Placemark", "");
    if (name_.Length() > 0)
        p->AddName(name_);
    if (description.Length() > 0)
        p->AddDescription(description);
    p->AddVisibility(1);
    p->AddOpen(1);
    return p;
}

// points holds count pairs of x and y, so 2 * count doubles. With an empty styleId the placemark
// refers to no style.
CKMLObject* CKMLObject::AddTrackPlacemark(const double* points, uint32_t count, const AnsiString& styleId,
                                          const AnsiString& name_)
{
    CKMLObject* p = AddPlacemark(name_, "");
    if (styleId.Length() > 0)
        p->AddStyleUrl(styleId);
    p->AddLineString(points, count);
    return p;
}

CKMLObject* CKMLObject::AddLineString(const double* points, uint32_t count)
{
    std::string text;
    if (points && count > 0) {
        // Room for a usual point and its blank, to spare reallocations:
        // -73.25000000,45.50833333,0.0 has 28 characters. Longer points still fit, as the string
        // grows.
        text.reserve(size_t(count) * 32);
        for (uint32_t i = 0; i < count; ++i) {
            if (i)
                text += ' ';
            AppendPoint(text, points + 2 * size_t(i), "0.0");
        }
    }
    AddElement("LineString", "")->AddElement("coordinates", AnsiString(std::move(text)));
    // Without points the coordinates element is still added, empty. The result is the node called
    // on, not the new element as with AddElement; AddPoint, AddCoordinates and AddPolygon do the
    // same.
    return this;
}

CKMLObject* CKMLObject::AddPoint(double x, double y, double z)
{
    std::string text;
    AppendFixed(text, x, 8);
    text += ',';
    AppendFixed(text, y, 8);
    text += ',';
    AppendFixed(text, z, 8);
    AddElement("Point", "")->AddElement("coordinates", AnsiString(std::move(text)));
    return this;
}

CKMLObject* CKMLObject::AddCoordinates(const double* points, uint32_t count, bool close)
{
    std::string text;
    if (points && count > 0) {
        text.reserve((size_t(count) + 1) * 34);
        for (uint32_t i = 0; i < count; ++i) {
            if (i)
                text += ' ';
            AppendPoint(text, points + 2 * size_t(i), "30.0");
        }
        // A KML LinearRing must end on its first point, so 4 points are written as 5; the reserved
        // count + 1 allows for this one.
        if (close) {
            text += ' ';
            AppendPoint(text, points, "30.0");
        }
    }
    AddElement("coordinates", AnsiString(std::move(text)));
    return this;
}

CKMLObject* CKMLObject::AddPolygon(const double* points, uint32_t total, const uint32_t* starts,
                                   uint32_t partCount, int altitudeMode)
{
    if (partCount == 0 || !starts)
        return this;
    CKMLObject* polygon = AddElement("Polygon", "");
    polygon->AddAltitudeMode(altitudeMode);
    polygon->AddElement("extrude", "1");
    for (uint32_t k = 0; k < partCount; ++k) {
        uint32_t begin = starts[k];
        // A part runs up to the start of the next, the last one up to total. With total 9 and
        // starts 0 and 5, points 0 to 4 form the outer boundary and 5 to 8 an inner one.
        uint32_t end = k + 1 < partCount ? starts[k + 1] : total;
        if (end > total)
            end = total;
        // A start at or behind the end gives an empty ring; the plain difference would wrap around
        // to a huge count.
        uint32_t count = begin < end ? end - begin : 0;
        CKMLObject* boundary = polygon->AddElement(k == 0 ? "outerBoundaryIs" : "innerBoundaryIs", "");
        CKMLObject* ring = boundary->AddElement("LinearRing", "");
        ring->AddCoordinates(count && points ? points + 2 * size_t(begin) : nullptr, count, true);
    }
    return this;
}

bool CKMLObject::Write(FILE* fp, int depth) const
{
    // A negative depth would become a huge length when cast to size_t.
    if (depth < 0)
        depth = 0;
    std::string indent(size_t(depth), ' ');
    std::string tag = Cp1252ToUtf8(name);
    // A node without children writes its value on one line and leaves out its attributes; a node
    // with children leaves out its value. The id of a Style therefore appears once the style has a
    // child.
    if (GetCount() == 0)
        return WriteLine(fp, indent + "<" + tag + ">" + Cp1252ToUtf8(std::string_view(XmlEscape(value.str(), false))) + "</" +
                                 tag + ">");
    bool ok;
    if (attributes.Length() > 0)
        ok = WriteLine(fp, indent + "<" + tag + " " + Cp1252ToUtf8(attributes) + ">");
    else
        ok = WriteLine(fp, indent + "<" + tag + ">");
    // The child's Write stands before ok in the test, so the remaining children and the closing
    // tag are still written after a failure, which the result keeps.
    for (uint32_t i = 0; i < GetCount(); ++i) {
        if (const CKMLObject* child = GetAt(i))
            ok = child->Write(fp, depth + 1) && ok;
    }
    return WriteLine(fp, indent + "</" + tag + ">") && ok;
}

// ------------------------------------------------------------------- CKML

CKML::CKML() : root(nullptr, "kml", "")
{
    // schemaLocation takes a pair, the namespace and the place of its schema, separated by a
    // blank.
    root.attributes = AnsiString(std::string("xmlns=\"") + kNamespace + "\" xmlns:xsi=\"" + kXsiNamespace +
                                 "\" xsi:schemaLocation=\"" + kNamespace + " " + kSchemaLocation + "\"");
    CKMLObject* doc = root.AddElement("Document", "");
    doc->AddVisibility(1);
    doc->AddOpen(1);
    doc->AddName("Tellurion");
}

bool CKML::SaveFile(const AnsiString& fileName) const
{
    // Names of three characters or fewer are refused, a bare drive root among them.
    if (fileName.Length() <= 3)
        return false;
    CIOFile file;
    if (!file.CreateReplacement(fileName))
        return false;
    // The encoding declared here has to match the conversion made in Write.
    bool ok = WriteLine(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    ok = root.Write(file, 0) && ok;
    // Receives the combined result, so a single failed line is enough to give up the new file.
    return file.Commit(ok);
}
