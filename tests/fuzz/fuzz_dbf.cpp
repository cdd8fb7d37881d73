// dBase tables over arbitrary file contents: opening, reading every value of
// the first records, then appending and filling a record. Nothing crashes,
// text reads stay inside their buffers, and a table that closes well opens
// again with one record more. The texts and numbers the table views show
// are taken of every field read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "formats/Dbf.h"
#include "formats/DbfFieldText.h"

namespace {

using fuzz::Check;

void ReadValues(CDBF& t)
{
    std::vector<char> buf;
    uint32_t records = t.GetRecordCount() < 16 ? t.GetRecordCount() : 16;
    for (uint32_t r = 0; r < records; ++r) {
        if (!t.GoTo(r)) continue;
        for (uint32_t i = 0; i < t.GetFieldCount(); ++i) {
            CDBF::Field f = t.GetField(i);
            Check(!f.IsNull());
            const int len = f.GetLength();
            Check(len >= 0 && len <= 0xFFFF);
            buf.assign(size_t(len) + 2, '#');
            int n = f.GetText(buf.data(), size_t(len) + 1);
            Check(n == 0 || n == len);
            Check(buf[size_t(len) + 1] == '#');
            if (n) Check(buf[size_t(len)] == 0);
            (void)f.GetNumber();
            (void)f.GetLogical();
            (void)f.GetDate();
            (void)f.GetFloat();
            (void)f.GetBinary();
            (void)f.GetInteger();
            (void)f.GetShort();
            (void)f.GetTimestamp();
            (void)f.GetDouble();
            // The table view's text of the field stays within the widest
            // number a field of its length and decimals can print.
            const AnsiString text = DBFFieldText(f);
            Check(text.Length() <= 512);
            (void)DBFFieldValue(f, -1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Reading goes through memory; only a table that opens is written to a
    // file, for the append and read-back.
    uint32_t records = 0;
    {
        CDBF t;
        if (!t.OpenMemory(data, size)) {
            Check(t.GetFieldCount() == 0);
            return 0;
        }
        records = t.GetRecordCount();
        Check(uint64_t(t.GetFieldCount()) * 32 + 32 <= size);
        ReadValues(t);
    }
    static const fuzz::InputFile file("fuzz_dbf", ".dbf");
    if (!file.Write(data, size)) return 0;
    const std::string& path = file.Path();
    {
        CDBF t;
        Check(t.Open(path.c_str(), true));
        Check(t.GetRecordCount() == records);
    }
    bool closed = false;
    {
        CDBF t;
        Check(t.Open(path.c_str(), false));
        if (t.AppendRecord()) {
            for (uint32_t i = 0; i < t.GetFieldCount(); ++i) {
                CDBF::Field f = t.GetField(i);
                f.SetText("texto de prueba");
                f.SetNumber(-12345.678);
            }
        }
        closed = t.Close();
    }
    if (closed && records < UINT32_MAX) {
        CDBF t;
        Check(t.Open(path.c_str(), true));
        Check(t.GetRecordCount() == records + 1);
        ReadValues(t);
    }
    file.Remove();
    return 0;
}
