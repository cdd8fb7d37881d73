// The release-list readers over arbitrary reply text: the whole reply
// (records, trailing message, NULs), one record read from a value line,
// the field and group scanners, and the packed comment.
//
// Input: one mode byte, then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "update/FirmwareDB.h"
#include "update/HTTPQRY.h"
#include "update/QryFirmware.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024) return 0;
    uint8_t mode = data[0];
    std::vector<char> text(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
    switch (mode % 4) {
    case 0: {
        CFirmWareDBRegArray list;
        AnsiString message;
        bool grew = CQRYFirmWare::ParseReply(text.data(), int32_t(text.size()), list, message);
        Check(grew == (list.Count() > 0));
        Check(list.Count() <= CQRYFirmWare::kMaxRecords);
        // What was read writes and reads back the same.
        for (int i = 0; i < list.Count(); ++i) {
            CFirmWareDBReg back;
            AnsiString t = list[size_t(i)]->ToText();
            if (back.SetValue(t, 0)) Check(back.ToText() == t);
        }
        list.Sort(true);
        break;
    }
    case 1: {
        std::string s(text.begin(), text.end());
        CFirmWareDBReg r;
        r.SetValue(AnsiString(s), 0);
        CFirmWareDBRegArray a;
        a.SetValue(AnsiString(s), 1);
        break;
    }
    case 2: {
        text.push_back('\0');
        char* cursor = text.data();
        char *field, *next;
        for (int i = 0; i < 100000 && CHTTPQRY::NextGroup(cursor, &field, &next); ++i) {
            Check(next > cursor && next <= text.data() + text.size());
            char* inner = field;
            char *f2, *n2;
            for (int k = 0; k < 100000 && CHTTPQRY::NextField(inner, &f2, &n2); ++k) inner = n2;
            cursor = next;
        }
        break;
    }
    default: {
        std::string s(text.begin(), text.end());
        AnsiString decoded = DecodeComment(AnsiString(s));
        Check(uint32_t(decoded.Length()) <= kMaxComment || decoded == AnsiString(s));
        AnsiString plain(s.c_str());
        Check(DecodeComment(EncodeComment(plain)) == plain);
        break;
    }
    }
    return 0;
}
