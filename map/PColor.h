// Colour classes of one map type: each class has a colour, a lower threshold
// and a label, kept in ascending threshold order. Stored as the "DPCL" record.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Types.h"

class CMemoryStream;

// One colour class.
struct CPCOLOR {
    uint32_t Color = 0;      // 0x00BBGGRR
    double Value = 0.0;      // the lowest value of the class
    AnsiString Label;
};

class CGBDPColor {
public:
    CGBDPColor() = default;
    CGBDPColor(const CGBDPColor& other) { Assign(other); }
    CGBDPColor& operator=(const CGBDPColor& other)
    {
        if (this != &other) Assign(other);
        return *this;
    }
    ~CGBDPColor() = default;

    unsigned GetCount() const { return m_Classes.GetCount(); }
    // The index must be below the count.
    TColor GetColor(int i) const { return static_cast<TColor>(m_Classes[i]->Color); }
    double GetValue(int i) const { return m_Classes[i]->Value; }
    AnsiString GetLabel(int i) const { return m_Classes[i]->Label; }
    void SetLabel(int i, const AnsiString& text) { m_Classes[i]->Label = text; }
    CPCOLOR* GetClass(int i) const { return m_Classes[i]; }

    // Appends a class with colour 0, threshold 0 and an empty label.
    void AddClass();
    // 0 empties the list; a smaller count deletes the classes from n on; a
    // larger one appends empty classes. A request above 128 is reduced to 64.
    // Returns the new count.
    unsigned SetCount(unsigned n);
    // Index of the last class whose threshold does not exceed the value; 0
    // below the first threshold; -1 for an empty set.
    int FindClass(double value) const;
    // count classes from low to high: yellow at mid for 1; green, red for 2;
    // blue, green, red for 3; a blue-green-red ramp for 4 and more.
    void SetRamp(int count, double low, double mid, double high);
    void SetTexts(const AnsiString& lowText, const AnsiString& highText)
    {
        m_LowText = lowText;
        m_HighText = highText;
    }
    const AnsiString& GetLowText() const { return m_LowText; }
    const AnsiString& GetHighText() const { return m_HighText; }
    // An exact copy of the other set's classes and texts.
    void Assign(const CGBDPColor& other);

    bool Write(CMemoryStream& ms) const;
    // The set is emptied first and stays empty on any failure.
    bool Read(CMemoryStream& ms);

private:
    CPtrArray<CPCOLOR, 1> m_Classes;
    AnsiString m_LowText;
    AnsiString m_HighText;
};
