/*
 * Holds a fixed table of texts that starts with placeholders. GetValue and SetValue refuse an
 * index outside the table, and FirmSettings() builds the shared table on first use.
 */
#include "app/core/FirmSettings.h"

CFirmSettings::CFirmSettings()
{
    m_Section = "FIRMAS";
    // The order must follow the Line enum, since the position is the index: MakerWeb is 3 and gets
    // the fourth text.
    const char* defaults[LineCount] = {
        "Corvanta (nombre de la firma)", "Domicilio de la firma", "Tel.: (000) 000-0000",
        "https://www.example.org/", "contacto@example.org",
        "Este programa est\341 protegido por las leyes de propiedad intelectual.",
        "Miralta (nombre de la firma)", "Domicilio de la firma", "Tel.: (000) 000-0000", "ventas@example.com",
        "Zorvik (nombre de la firma)", "Domicilio de la firma", "Tel.: (000) 000-0000",
        "https://www.example.net/", "info@example.net",
    };
    for (unsigned i = 0; i < LineCount; ++i) values_[i] = defaults[i];
}

AnsiString CFirmSettings::GetValue(unsigned index) const
{
    return index < LineCount ? values_[index] : AnsiString();
}

bool CFirmSettings::SetValue(const AnsiString& text, unsigned index)
{
    if (index >= LineCount) return false;
    values_[index] = text;
    return true;
}

CFirmSettings& FirmSettings()
{
    static CFirmSettings settings;
    return settings;
}
