/*
 * Turns RTF bytes into paragraphs made of runs of equally styled text. Run walks the input once:
 * an opening brace saves the current state, a closing one restores it, control words go to Control
 * and characters to Emit. Output goes to the last paragraph of out_, so one has to exist before
 * anything is emitted. Skipped groups are still parsed, which keeps their braces matched, but
 * their text is dropped in Emit.
 */
#include "platform/vcl/RtfText.h"

#include <cstring>
#include <string>

namespace {

// What a group inherits from the one around it and gives up at its closing brace. As skip is
// inherited too, groups inside a skipped group stay silent.
struct State {
    bool bold = false;
    bool italic = false;
    bool skip = false;
    int uc = 1; // fallback characters after \uN
};

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cp1252 byte of a Unicode code point, '?' when it has none.
char FromUnicode(long cp)
{
    if (cp < 0) cp += 65536; // RTF writes code points above 32767 negative
    if ((cp >= 0x20 && cp < 0x80) || (cp >= 0xA0 && cp <= 0xFF)) return char(cp);
    static const struct { long cp; unsigned char b; } table[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
    for (const auto& e : table)
        if (e.cp == cp) return char(e.b);
    return '?';
}

class Parser {
public:
    Parser(const char* d, size_t n, std::vector<RtfParagraph>& out) : p_(d), end_(d + n), out_(out) {}

    bool Run()
    {
        // Text can come before the first \par, so an empty paragraph is ready from the start.
        out_.assign(1, RtfParagraph{});
        std::vector<State> stack;
        State st;
        int pendingSkip = 0; // fallback characters still to drop
        while (p_ < end_) {
            const char c = *p_++;
            if (c == '{') {
                // 64 groups may be open at once; the next opening brace fails the parse and clears
                // the output.
                if (stack.size() >= 64) return Fail();
                stack.push_back(st);
                continue;
            }
            if (c == '}') {
                if (stack.empty()) break;
                st = stack.back();
                stack.pop_back();
                if (stack.empty()) break; // the document's group ends
                continue;
            }
            // Line breaks in the source are mere layout; those in the text come from \par and
            // \line.
            if (c == '\r' || c == '\n') continue;
            if (c != '\\') {
                if (pendingSkip > 0) {
                    --pendingSkip;
                    continue;
                }
                Emit(st, c);
                continue;
            }
            if (p_ >= end_) break;
            const char s = *p_;
            if (s == '\\' || s == '{' || s == '}') {
                ++p_;
                if (pendingSkip > 0) --pendingSkip;
                else Emit(st, s);
                continue;
            }
            if (s == '\'') {
                ++p_;
                int v = -1;
                // \'e9 gives 14 * 16 + 9 = 233. With bad or missing digits v stays -1 and nothing
                // is emitted, yet up to two bytes are consumed; the minimum keeps p_ from passing
                // end_.
                if (end_ - p_ >= 2 && Hex(p_[0]) >= 0 && Hex(p_[1]) >= 0) v = Hex(p_[0]) * 16 + Hex(p_[1]);
                p_ += std::min<ptrdiff_t>(2, end_ - p_);
                if (pendingSkip > 0) --pendingSkip;
                else if (v >= 0) Emit(st, char(v));
                continue;
            }
            if (s == '*') {
                ++p_;
                // Silences the rest of this group; the state restored at its closing brace turns
                // output on again.
                st.skip = true;
                continue;
            }
            if (!((s >= 'a' && s <= 'z') || (s >= 'A' && s <= 'Z'))) {
                ++p_; // other control symbols (\~ \- \_ ...) are dropped
                continue;
            }
            std::string word;
            while (p_ < end_ && word.size() < 32 && ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z')))
                word += *p_++;
            bool hasArg = false;
            bool neg = false;
            long arg = 0;
            if (p_ < end_ && *p_ == '-') {
                neg = true;
                ++p_;
            }
            // Every digit belongs to the word; the value keeps the first ten.
            for (int digits = 0; p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++digits) {
                if (digits < 10) arg = arg * 10 + (*p_ - '0');
                ++p_;
                hasArg = true;
            }
            if (neg) arg = -arg;
            // One space after a control word is its delimiter, not text. A second space would be
            // emitted.
            if (p_ < end_ && *p_ == ' ') ++p_;
            pendingSkip = 0;
            Control(word, hasArg, arg, st, pendingSkip);
        }
        // Drop the empty paragraph a final \par leaves.
        if (out_.size() > 1 && out_.back().runs.empty()) out_.pop_back();
        return true;
    }

private:
    bool Fail()
    {
        out_.clear();
        return false;
    }

    void Emit(const State& st, char c)
    {
        if (st.skip) return;
        auto& runs = out_.back().runs;
        // A run is added only where bold or italic changes, so neighbouring runs of a paragraph
        // differ in style.
        if (runs.empty() || runs.back().bold != st.bold || runs.back().italic != st.italic)
            runs.push_back(RtfRun{AnsiString(), st.bold, st.italic});
        runs.back().text += AnsiString(&c, 1);
    }

    void Control(const std::string& w, bool hasArg, long arg, State& st, int& pendingSkip)
    {
        if (w == "fonttbl" || w == "colortbl" || w == "stylesheet" || w == "info" || w == "pict" ||
            w == "header" || w == "footer") {
            st.skip = true;
        } else if (w == "par") {
            // Inside a skipped group \par must not split the visible text.
            if (!st.skip) out_.push_back(RtfParagraph{});
        } else if (w == "line") {
            Emit(st, '\n');
        } else if (w == "tab") {
            Emit(st, '\t');
        } else if (w == "b") {
            // \b and \b1 switch bold on, \b0 switches it off; \i below works the same way.
            st.bold = !hasArg || arg != 0;
        } else if (w == "i") {
            st.italic = !hasArg || arg != 0;
        } else if (w == "plain" || w == "pard") {
            // \pard resets paragraph settings, none of which are kept here, so it leaves bold and
            // italic alone.
            if (w == "plain") st.bold = st.italic = false;
        } else if (w == "uc") {
            // A count outside 0..4 is ignored and the previous one stays in force until the group
            // ends.
            if (hasArg && arg >= 0 && arg <= 4) st.uc = int(arg);
        } else if (w == "u") {
            if (hasArg) {
                Emit(st, FromUnicode(arg));
                pendingSkip = st.uc;
            }
        }
    }

    const char* p_;
    const char* end_;
    std::vector<RtfParagraph>& out_;
};

} // namespace

bool ParseRtf(const char* data, size_t size, std::vector<RtfParagraph>& out)
{
    out.clear();
    // The size test comes first because memcmp reads five bytes.
    if (!data || size < 5 || std::memcmp(data, "{\\rtf", 5) != 0) return false;
    return Parser(data, size, out).Run();
}
