// AnsiString: a byte string holding Windows-1252 text, with the operations
// the system calls. Indexes of the classic interface are 1-based.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Narrow literals hold Windows-1252 bytes, as AnsiString does. g++ converts
// them from the UTF-8 sources (-fexec-charset=CP1252); a build without that
// conversion stops here. clang (the fuzz builds) cannot convert, so the code
// it builds writes characters outside ASCII in narrow literals as octal
// escapes ("operaci\363n"), which give the same bytes under every compiler;
// the layering test holds that.
#if !defined(__clang__)
static_assert(sizeof("\u00F3") == 2 && static_cast<unsigned char>("\u00F3"[0]) == 0xF3,
              "narrow literals must be Windows-1252: compile with -fexec-charset=CP1252");
#endif

class AnsiString {
public:
    AnsiString() = default;
    AnsiString(const char* s) : s_(s ? s : "") {}
    AnsiString(const char* s, size_t n) : s_(s ? std::string(s, n) : std::string()) {}
    AnsiString(std::string s) : s_(std::move(s)) {}
    AnsiString(std::string_view s) : s_(s) {}
    AnsiString(char c) : s_(1, c) {}
    explicit AnsiString(int v) : s_(std::to_string(v)) {}
    explicit AnsiString(unsigned v) : s_(std::to_string(v)) {}

    // Never null; an empty text gives "".
    const char* c_str() const { return s_.c_str(); }
    int Length() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void SetLength(int n) { s_.resize(n > 0 ? static_cast<size_t>(n) : 0); }

    // 1-based access, as in the original string class.
    char& operator[](int i) { return s_[static_cast<size_t>(i - 1)]; }
    char operator[](int i) const { return s_[static_cast<size_t>(i - 1)]; }

    // 1-based position of the first occurrence, 0 when absent.
    int Pos(const AnsiString& sub) const
    {
        size_t p = s_.find(sub.s_);
        return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
    }
    // Up to count characters from the 1-based index.
    AnsiString SubString(int index, int count) const
    {
        if (index < 1) index = 1;
        if (count <= 0 || static_cast<size_t>(index) > s_.size()) return AnsiString();
        return AnsiString(s_.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
    }
    AnsiString& Delete(int index, int count)
    {
        if (index >= 1 && count > 0 && static_cast<size_t>(index) <= s_.size())
            s_.erase(static_cast<size_t>(index - 1), static_cast<size_t>(count));
        return *this;
    }
    AnsiString& Insert(const AnsiString& str, int index)
    {
        if (index < 1) index = 1;
        size_t at = static_cast<size_t>(index - 1);
        if (at > s_.size()) at = s_.size();
        s_.insert(at, str.s_);
        return *this;
    }
    // Blanks and control characters (<= ' ') removed at both ends / one end.
    AnsiString Trim() const { return TrimLeft().TrimRight(); }
    AnsiString TrimLeft() const
    {
        size_t i = 0;
        while (i < s_.size() && static_cast<unsigned char>(s_[i]) <= ' ') ++i;
        return AnsiString(s_.substr(i));
    }
    AnsiString TrimRight() const
    {
        size_t n = s_.size();
        while (n > 0 && static_cast<unsigned char>(s_[n - 1]) <= ' ') --n;
        return AnsiString(s_.substr(0, n));
    }
    AnsiString UpperCase() const;
    AnsiString LowerCase() const;

    // 1-based position of the last character that is one of delimiters, 0
    // when none is.
    int LastDelimiter(const AnsiString& delimiters) const
    {
        size_t p = s_.find_last_of(delimiters.s_);
        return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
    }

    // printf rules in the C locale; sprintf replaces the text and answers it,
    // printf replaces the text and answers its length.
    AnsiString& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    AnsiString& cat_sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Numbers in the C locale. ToInt accepts blanks before an optional sign
    // and decimal digits, or a hexadecimal number written "$FF" or "0xFF",
    // and nothing after it; ToDouble accepts blanks around a decimal number
    // with '.' as the decimal point. ToInt and ToDouble raise EConvertError
    // on a malformed text; the Def forms answer the default instead.
    int ToInt() const;
    int ToIntDef(int def) const;
    double ToDouble() const;
    double ToDoubleDef(double def) const;
    bool TryToInt(int& out) const;
    bool TryToDouble(double& out) const;

    AnsiString& operator+=(const AnsiString& o) { s_ += o.s_; return *this; }
    AnsiString& operator+=(const char* o) { if (o) s_ += o; return *this; }
    AnsiString& operator+=(char c) { s_ += c; return *this; }
    friend AnsiString operator+(const AnsiString& a, const AnsiString& b) { return AnsiString(a.s_ + b.s_); }
    friend AnsiString operator+(const AnsiString& a, const char* b) { return AnsiString(a.s_ + (b ? b : "")); }
    friend AnsiString operator+(const char* a, const AnsiString& b) { return AnsiString(std::string(a ? a : "") + b.s_); }
    friend AnsiString operator+(const AnsiString& a, char b) { return AnsiString(a.s_ + b); }

    friend bool operator==(const AnsiString& a, const AnsiString& b) { return a.s_ == b.s_; }
    friend bool operator==(const AnsiString& a, const char* b) { return a.s_ == (b ? b : ""); }
    friend auto operator<=>(const AnsiString& a, const AnsiString& b) { return a.s_ <=> b.s_; }

    const std::string& str() const { return s_; }
    std::string& str() { return s_; }

private:
    std::string s_;
};
