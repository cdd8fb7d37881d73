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
    // %c: the very next character, whatever it is (not the end of the text).
    bool Char(char& out);
    // A blank in the format: skips any blanks, none included.
    void Blanks();
    // %Ns: blanks skipped, then up to max characters up to the next blank
    // (at least one); out receives them with a NUL (max + 1 bytes).
    bool Word(char* out, int max);
    // The text not yet read.
    const char* Rest() const { return p_; }
    // False once a read failed; every later read then fails too, so the
    // number of successful reads is what sscanf would count.
    bool Ok() const { return ok_; }

private:
    const char* p_;
    bool ok_;
};
