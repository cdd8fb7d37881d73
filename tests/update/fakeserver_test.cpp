// The update client against the fake update server process: list replies,
// sizes, downloads of several sizes, an upload whose server copy is short,
// and a table of injected faults, each a clear failure without a crash, a
// hang or a huge allocation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "FakeProcess.h"
#include "common/TestDirs.h"
#include "update/QryFirmware.h"

namespace {

namespace fs = std::filesystem;

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 97 + (i >> 9)) & 0xFF);
    return s;
}

class FakeServerTest : public ::testing::Test {
protected:
    void SetUp() override { dir = test_common::TestScratchDir("update_fake"); }
    // Starts the server with the release lines, files and fault rules.
    void Start(const std::string& releases, const std::vector<std::pair<std::string, std::string>>& files,
               const std::string& faults = "")
    {
        fs::create_directories(dir / "files");
        test_common::WriteFileBytes(dir / "releases.txt", releases);
        test_common::WriteFileBytes(dir / "faults.txt", faults);
        for (auto& f : files) test_common::WriteFileBytes(dir / "files" / f.first, f.second);
        server.reset(new fake::ServerProcess({"--releases", (dir / "releases.txt").string(), "--files",
                                              (dir / "files").string(), "--log", (dir / "log.bin").string(),
                                              "--faults", (dir / "faults.txt").string()}));
        ASSERT_GT(server->Port(), 0);
        q.Host = "127.0.0.1";
        q.Port = server->Port();
        q.IoTimeoutMs = 1500;
        q.ConnectTimeoutMs = 3000;
        q.DownloadCap = 1 << 20;
    }
    fs::path dir;
    std::unique_ptr<fake::ServerProcess> server;
    CQRYFirmWare q;
};

TEST_F(FakeServerTest, ListsSizesAndDownloads)
{
    std::string releases =
        "{{00202000001040C010}{000001}{0202}{04}{0C}{01}{02}{telrn041201I.exe}{c}{2024-1-2 3:4:5}}\n"
        "{{00202000001040D000}{000001}{0202}{04}{0D}{00}{02}{telrn041300I.exe}{Notas {1}}{2024-2-2 3:4:5}}\n"
        "{{00204000001010000}{000001}{0204}{01}{00}{00}{02}{kmcrd010000I.exe}{c}{2024-1-2 3:4:5}}\n";
    std::vector<std::pair<std::string, std::string>> files;
    // The largest one spans megabytes: its block is received in place,
    // never cleared first.
    for (size_t n : {size_t(999), size_t(1000), size_t(1500), size_t(1512), size_t(250000), size_t(6000001)})
        files.push_back({"f" + std::to_string(n) + ".bin", Pattern(n)});
    files.push_back({"telrn041300I.exe", Pattern(4321)});
    Start(releases, files);
    q.DownloadCap = 8 << 20;

    EXPECT_EQ(q.ListById(514, nullptr, nullptr), 0);
    ASSERT_EQ(q.Records.Count(), 2);
    EXPECT_EQ(q.Records[1]->Comment, AnsiString("Notas {1}"));
    EXPECT_EQ(q.Records[0]->FileSize, 0);     // not served
    EXPECT_EQ(q.Records[1]->FileSize, 4321);
    // The last exchange (a HEAD) left the reply's trailing text.
    EXPECT_EQ(q.ResultMessage, AnsiString("Listado OK\r"));

    for (auto& f : files) {
        CMemoryStream dest;
        ASSERT_TRUE(q.DownloadFile(AnsiString(f.first.c_str()), &dest, nullptr, nullptr)) << f.first;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.GetData()), dest.GetSize()), f.second) << f.first;
    }
    // The request as the server received it.
    std::string log = test_common::ReadFileBytes(dir / "log.bin");
    EXPECT_NE(log.find("POST /clientes/firmware/fwProcBIN.php HTTP/1.1\r\nAccept: */*\r\nAccept-Language: es\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n"
                       "Connection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\ntxtAction=KTF_LR&txtID1=0202&txtID2=0203"),
              std::string::npos);
}

TEST_F(FakeServerTest, InjectedFaultsFailClearly)
{
    struct Case {
        const char* rule;
    } cases[] = {
        {"GET * delay 4000"},          // beyond the client's time-out
        {"GET * never"},
        {"GET * close"},
        {"GET * cut 100"},
        {"GET * length 1999"},         // longer than the HEAD's
        {"GET * length 100"},          // shorter
        {"* * length -1"},
        {"* * length 0x10"},
        {"* * length 99999999999"},
        {"* * nolength"},
        {"* * chunked"},
        {"* * redirect http://127.0.0.1:1/f.bin"},
        {"* * status 500 Internal"},
        {"* * continue 50"},
        {"* * headers 200"},
        {"* * longheader 513"},
        {"* * http10"},
        {"HEAD * length 2000000000"},  // beyond the download cap: never allocated
    };
    // A fresh server per rule; rules for "*" hit the HEAD and the GET.
    for (auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Start("", {{"f.bin", Pattern(2000)}}, std::string(c.rule) + "\n");
        auto t0 = std::chrono::steady_clock::now();
        CMemoryStream dest;
        EXPECT_FALSE(q.DownloadFile("f.bin", &dest, nullptr, nullptr));
        EXPECT_EQ(dest.GetSize(), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        EXPECT_FALSE(q.IsConnected());
    }
}

TEST_F(FakeServerTest, ListFaults)
{
    std::string releases = "{{K}{000001}{0202}{04}{0D}{00}{02}{telrn041300I.exe}{c}{2024-2-2 3:4:5}}\n";
    struct Case {
        const char* rule;
        int result;
    } cases[] = {
        {"POST * status 500 Internal", 3},
        {"POST * cut 10", 3},
        {"POST * body \\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0", 0},  // NULs only: no record, no crash
        {"POST * bodysize 17000000", 3},                         // beyond the reply cap
        {"POST * never", 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Start(releases, {}, std::string(c.rule) + "\n");
        EXPECT_EQ(q.ListById(514, nullptr, nullptr), c.result);
        EXPECT_EQ(q.Records.Count(), 0);
    }
}

TEST_F(FakeServerTest, UploadWhoseServerCopyIsShort)
{
    for (bool shortCopy : {false, true}) {
        SCOPED_TRACE(shortCopy);
        Start("", {}, shortCopy ? "POST /clientes/Upload2DescargasBIN.php short 100\n" : "");
        q.UploadScript = CQRYFirmWare::kUploadScript;
        q.UploadFolder = CQRYFirmWare::kUploadFolder;
        std::string data = Pattern(5000);
        CMemoryStream s;
        s.Write(data.data(), data.size());
        EXPECT_EQ(q.Upload(&s, "subido.bin", nullptr, nullptr), !shortCopy);
        std::string stored = test_common::ReadFileBytes(dir / "files" / "subido.bin");
        EXPECT_EQ(stored.size(), shortCopy ? 100u : 5000u);
        if (!shortCopy) {
            EXPECT_EQ(stored, data);
        }
    }
}

} // namespace
