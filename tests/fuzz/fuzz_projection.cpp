// The "PROJ" record and the text forms of coordinate systems and ellipsoids
// over arbitrary bytes. A text that parses must print a text that parses to
// an equal system, and a failed parse must leave the system unchanged.
#include <cstddef>
#include <cstdint>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "gis/Ellipsoid.h"
#include "gis/Projection.h"

using fuzz::Check;

namespace {

bool Holds(const AnsiString& s, const char* chars)
{
    for (int i = 1; i <= s.Length(); ++i)
        for (const char* c = chars; *c; ++c)
            if (s[i] == *c) return true;
    return false;
}

bool NamesFitTheText(const CProjection& p)
{
    return !Holds(p.Name, "\"") && !Holds(p.Ellipsoid.ShortName, "\"}") && !Holds(p.Ellipsoid.LongName, "\"}");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryStream s;
    s.WriteStr("PROJ");
    s.Write(data, static_cast<uint32_t>(size));
    CProjection p;
    const AnsiString before = p.GetText();
    if (p.Read(s)) {
        // A system that was read has names the text form can carry (no quote in
        // any name, no closing brace in the ellipsoid's), so its text must read
        // back, to the same text.
        Check(NamesFitTheText(p));
        CProjection q;
        Check(q.SetText(p.GetText()));
        Check(q.GetText() == p.GetText());
        double pts[4] = {-63.0, -34.0, 500000.0, 6000000.0};
        CCS2CS cs;
        cs.SetSource(&p);
        cs.Transform(pts, 2);
        cs.SetTarget(&p);
        cs.SetSource(&q);
        cs.Transform(pts, 2);
        p.Distance(-63.0, -34.0, -62.0, -33.0);
    } else {
        Check(p.GetText() == before);
    }

    const AnsiString text(reinterpret_cast<const char*>(data), size);
    CEllipsoid e(13, "clrk66", 6378206.4, 1.0 / 294.9786982, "Clarke 1866");
    const AnsiString ebefore = e.GetText();
    if (!e.SetText(text)) Check(e.GetText() == ebefore);
    return 0;
}
