// What the seeded-track drawing and the KML export need from the colour
// classes of a map type: the classes (colour and lower threshold), the class
// of a value, and the shading of a colour by the project's percent. The
// project's colour classes are handed over through ColorScaleOf.
#pragma once

#include "platform/vcl/Types.h"

class IColorScale {
public:
    virtual ~IColorScale() = default;
    virtual unsigned GetCount() const = 0;
    virtual TColor GetColor(int i) const = 0;
    // The lowest value of class i.
    virtual double GetValue(int i) const = 0;
    // Index of the last class whose threshold does not exceed the value; 0
    // when none does.
    virtual int FindClass(double value) const = 0;
    // The colour shaded by the percent the map is drawn with.
    virtual TColor Shade(TColor color, int percent) const = 0;
};

// Any class with GetCount, GetColor, GetValue and FindClass, with the
// shading function of its owner.
template <class T>
class ColorScaleOf : public IColorScale {
public:
    using ShadeFn = TColor (*)(TColor, int);
    ColorScaleOf(const T& classes, ShadeFn shade) : m_Classes(classes), m_Shade(shade) {}
    unsigned GetCount() const override { return m_Classes.GetCount(); }
    TColor GetColor(int i) const override { return m_Classes.GetColor(i); }
    double GetValue(int i) const override { return m_Classes.GetValue(i); }
    int FindClass(double value) const override { return m_Classes.FindClass(value); }
    TColor Shade(TColor color, int percent) const override { return m_Shade ? m_Shade(color, percent) : color; }

private:
    const T& m_Classes;
    ShadeFn m_Shade;
};
