// Helpers of the monitor-file tests: the messages the writers show, a
// temporary cap on the size of files this process may write, and small
// prescription grids.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "formats/MonFile.h"
#include "formats/SrmFile.h"
#include "platform/vcl/AnsiString.h"

namespace mon_test {

// Records every message shown by the monitor file writers while alive.
class MessageLog {
public:
    MessageLog()
    {
        Texts().clear();
        SetMonMessageHook(&Record);
    }
    ~MessageLog() { SetMonMessageHook(nullptr); }
    const std::vector<std::string>& Messages() const { return Texts(); }

private:
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    static void Record(const AnsiString& text, const AnsiString& caption)
    {
        Texts().push_back(std::string(caption.c_str()) + ": " + text.c_str());
    }
};

// While alive, writes past bytes fail with EFBIG (as on a full card)
// instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes)
    {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = rlim_t(bytes);
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool Ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// An 8-bit bottom-up pixel block whose top-row-first pixel (c, r) holds
// value(c, r).
template <class F>
std::vector<uint8_t> Block8(unsigned w, unsigned h, unsigned stride, F value)
{
    std::vector<uint8_t> px(size_t(stride) * h, 0xEE);
    for (unsigned r = 0; r < h; ++r)
        for (unsigned c = 0; c < w; ++c) px[size_t(h - 1 - r) * stride + c] = uint8_t(value(c, r));
    return px;
}

inline SRMPARAMS Params(int32_t cell = 20)
{
    SRMPARAMS p{};
    p.x = -2160000;
    p.y = -1260000;
    p.cellSize = cell;
    for (int i = 0; i < 4; ++i) {
        p.base[i] = 10 * (i + 1);
        p.step[i] = 3 + i;
    }
    return p;
}

// The 13 x 5 grid whose cell (c, r) holds the code 16 r + c.
inline bool WriteSmallGrid(const std::string& path)
{
    auto px = Block8(13, 5, 16, [](unsigned c, unsigned r) { return 16 * r + c; });
    SRMPARAMS p = Params();
    return CSRMFile().Write(13, 5, 8, 16, px.data(), p, path.c_str());
}

} // namespace mon_test
