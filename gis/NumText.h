// A small scanner that reads numbers out of a text the way the C scanf
// conversions %d and %lf do, in the C locale whatever the process locale.
#pragma once

class CNumScan {
public:
    explicit CNumScan(const char* text) : p_(text ? text : ""), ok_(true) {}
    // %d: an optionally signed decimal integer (blanks before it skipped);
    // saturates at the int range.
    bool Int(int& out);
    // %lf: a real number (blanks before it skipped).
    bool Real(double& out);
    // A literal character of the format: must be the very next character.
    bool Lit(char c);
    // False once a read failed; every later read then fails too, so the
    // number of successful reads is what sscanf would count.
    bool Ok() const { return ok_; }

private:
    const char* p_;
    bool ok_;
};
