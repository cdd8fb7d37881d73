// Reference ellipsoids: one ellipsoid with its text form, and the default
// table of named ellipsoids.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "platform/vcl/AnsiString.h"

class CEllipsoid {
public:
    CEllipsoid() = default;
    // Note the order: the long name comes last.
    CEllipsoid(int code, const char* shortName, double a, double f, const char* longName);
    ~CEllipsoid() = default;

    void Set(int code, const char* shortName, double a, double f, const char* longName);
    void Set(int code, const AnsiString& shortName, double a, double f, const AnsiString& longName);

    // "%d,%lf,%.12le,\"%s\",\"%s\"" in the C locale.
    AnsiString GetText() const;
    // Parses the text form; false, with the object unchanged, when it does not parse.
    bool SetText(const AnsiString& text);

    int32_t Code = -1;      // position in the default table; -1 otherwise
    AnsiString ShortName;   // lookup key, for example "clrk66"
    AnsiString LongName;    // description, for example "Clarke 1866"
    double Axis = 0.0;      // a, metres
    double Flattening = 0.0;  // f itself, not its inverse
};

// The default table of 45 ellipsoids; the code of each is its position.
class CEllipsoidArray : public CPtrArray<CEllipsoid, 1> {
public:
    CEllipsoidArray();
    // The first entry whose short name equals the text exactly; null when none.
    // The entry stays owned by the list.
    CEllipsoid* FindByName(const AnsiString& shortName) const;
};
