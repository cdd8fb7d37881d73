// The text and the number of a dBase field in the current record, as the
// table views and the dose import show and read them.
#pragma once

#include "formats/Dbf.h"

// The field's text: characters as stored, numbers with the field's length
// and decimals, logicals "V"/"F", dates " d/ m/yyyy"; "?" for an unknown
// kind; empty for a null field or a kind without a text.
AnsiString DBFFieldText(const CDBF::Field& field);
// The field's number: numeric kinds as stored, a character field's leading
// number ("%lf" rules, C locale); the default for kinds without a number or
// a character field that holds none; 0 for a null field.
double DBFFieldValue(const CDBF::Field& field, double def);
