// Release-database queries and form posts against a local peer: the exact
// request bodies, list replies with trailing text and NULs, sizes by HEAD,
// grouped queries stopped by the callback, uploads and downloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeServer.h"
#include "update/QryFirmware.h"

namespace {

// Builds one record in the server's list format, with the numbers in hex. Record(514, 4, 12, 1,
// \"f.exe\") starts {{K1}{000001}{0202}{04}{0C}{01}. The revision also goes into the K key, so
// records that differ only in version or subversion share a key.
std::string Record(int id, int ver, int sub, int rev, const std::string& file, const std::string& comment = "c")
{
    char buf[256];
    // snprintf cuts the text at 255 characters, which would drop the closing braces, so file names
    // and comments passed in must stay short.
    snprintf(buf, sizeof buf, "{{K%d}{000001}{%04X}{%02X}{%02X}{%02X}{01}{%s}{%s}{2024-1-2 3:4:5}}", rev, id, ver,
             sub, rev, file.c_str(), comment.c_str());
    return buf;
}

// Records the callback's calls and can ask the query to stop. Once it has answered false it goes
// on doing so, which makes a query that ignores the first answer visible in the request count.
struct Reports {
    std::vector<std::pair<int, std::string>> calls;
    int answerFalseFrom = -1;  // call index
    fake::Server* server = nullptr;
    size_t requestsAtStop = 0;  // requests the server had seen at the first false answer
    static bool Cb(void* u, int32_t code, int32_t, const char* text, int32_t)
    {
        auto* r = static_cast<Reports*>(u);
        r->calls.push_back({code, text});
        // The call is already stored, so the size is its index plus one. With answerFalseFrom at
        // 2, the calls at index 0 and 1 answer true and the third, index 2, is the first to answer
        // false.
        bool go = r->answerFalseFrom < 0 || int(r->calls.size()) <= r->answerFalseFrom;
        // Only the first false answer takes the count. Later calls would raise it and hide
        // requests sent after the stop.
        if (!go && r->server && int(r->calls.size()) == r->answerFalseFrom + 1)
            r->requestsAtStop = r->server->Requests().size();
        return go;
    }
};

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        q.Host = "127.0.0.1";
        q.Port = server.Port();
        q.IoTimeoutMs = 3000;
        q.ConnectTimeoutMs = 3000;
    }
    // The script answers with reply; HEADs of the downloads folder give sizes.
    void Serve(std::string reply, std::vector<std::pair<std::string, std::string>> files = {})
    {
        // Captures by value, because the handler stays in use after Serve has returned and its
        // parameters are gone.
        server.SetHandler([reply, files](const fake::Request& r) {
            if (r.method == "POST") return fake::Reply{fake::Ok(reply)};
            return fake::ServeFiles(r, files);
        });
    }
    // Leaves out the HEAD requests that a list query sends to learn file sizes, so tests can count
    // and compare the queries alone.
    std::vector<std::string> Posts()
    {
        std::vector<std::string> out;
        for (auto& r : server.Requests())
            if (r.method == "POST") out.push_back(r.body);
        return out;
    }
    fake::Server server;
    CQRYFirmWare q;
};

// Ids go out as four hex digits and models as six: 514 is 0202. ListById asks for a range from the
// id to the one after it, 0202 to 0203, and id 0 widens it to 0200 to 0300. A zero argument of
// ListLVF or ListLVCR is left out, and with both zero ListLVF changes its mode to LA while
// ListLVCR keeps LVCR.
TEST_F(QueryTest, ListBodies)
{
    Serve("");
    struct Case {
        std::function<int()> run;
        const char* body;
    } cases[] = {
        {[&] { return q.ListById(514, nullptr, nullptr); }, "txtAction=KTF_LR&txtID1=0202&txtID2=0203"},
        {[&] { return q.ListById(0, nullptr, nullptr); }, "txtAction=KTF_LR&txtID1=0200&txtID2=0300"},
        {[&] { return q.ListAll(nullptr, nullptr); }, "txtAction=KTF_LA"},
        {[&] { return q.ListLVF(0, 0, nullptr, nullptr); }, "txtAction=KTF_LA&txtMode=LA"},
        {[&] { return q.ListLVCR(0, 0, nullptr, nullptr); }, "txtAction=KTF_LA&txtMode=LVCR"},
        {[&] { return q.ListLVF(514, 1, nullptr, nullptr); }, "txtAction=KTF_LA&txtMode=LVF&txtID=0202&txtBldModel=000001"},
        {[&] { return q.ListLVCR(0, 0x1234, nullptr, nullptr); }, "txtAction=KTF_LA&txtMode=LVCR&txtBldModel=001234"},
        {[&] { return q.ListLVF(7, 0, nullptr, nullptr); }, "txtAction=KTF_LA&txtMode=LVF&txtID=0007"},
    };
    for (auto& c : cases) {
        server.ClearRequests();
        // The peer answers with an empty body, and an empty list counts as success.
        EXPECT_EQ(c.run(), 0) << c.body;
        auto posts = Posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0], c.body);
    }
    // The whole request as it goes out.
    auto reqs = server.Requests();
    ASSERT_FALSE(reqs.empty());
    // The requests are cleared in every round, so this is the last case, whose body
    // txtAction=KTF_LA&txtMode=LVF&txtID=0007 has the 39 characters given as Content-Length.
    EXPECT_EQ(reqs[0].head,
              "POST /clientes/firmware/fwProcBIN.php HTTP/1.1\r\nAccept: */*\r\nAccept-Language: es\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1\r\nContent-Length: 39\r\n"
              "Connection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n");
}

// Only the first file is served, so the HEAD for the second one fails. That leaves its size at 0
// but neither drops the record nor fails the query. The text after the last record loses its line
// end and is added to the final progress message.
TEST_F(QueryTest, ListReplyWithTrailingTextAndSizes)
{
    std::string reply = Record(514, 4, 12, 1, "telrn041201I.exe") + Record(514, 4, 13, 0, "telrn041300I.exe") +
                        "Listado OK\n";
    Serve(reply, {{"/clientes/descargas/telrn041201I.exe", std::string(1234, 'x')}});
    Reports rep;
    EXPECT_EQ(q.ListById(514, &Reports::Cb, &rep), 0);
    ASSERT_EQ(q.Records.Count(), 2);
    EXPECT_EQ(q.Records[0]->FileSize, 1234);
    EXPECT_EQ(q.Records[1]->FileSize, 0);  // the server does not size it
    ASSERT_FALSE(rep.calls.empty());
    EXPECT_EQ(rep.calls.back(), std::make_pair(4, std::string("Descarga copleta. Listado OK")));
}

TEST_F(QueryTest, ReplyReadingTable)
{
    std::string two = Record(514, 1, 0, 0, "a.exe") + Record(514, 2, 0, 0, "b.exe");
    // The NULs are added as counted strings, since a NUL inside a literal would end it on
    // conversion to std::string.
    std::string withNuls = Record(514, 1, 0, 0, "a.exe") + std::string(3, '\0') + Record(514, 2, 0, 0, "b.exe") +
                           std::string(1, '\0') + "ok\n";
    struct Case {
        const char* name;
        std::string body;
        int records;
        // A null message means the text is not compared for that case.
        const char* message;
    } cases[] = {
        {"two and text", two + "Listado OK\n", 2, "Listado OK"},
        {"NULs between records", withNuls, 2, "ok"},
        {"ends right after the last record", two, 2, nullptr},
        {"text only", "Sin datos\n", 0, "Sin datos"},
        {"NULs only", std::string(50, '\0'), 0, nullptr},
        {"one NUL", std::string(1, '\0'), 0, nullptr},
        {"cut record", Record(514, 1, 0, 0, "a.exe").substr(0, 30), 0, nullptr},
        {"unbalanced", "{{{{{{{{{{{{{{", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf = c.body;
        CFirmWareDBRegArray list;
        AnsiString message = "unchanged";
        // ParseReply returns true only if it took at least one record, so a reply of plain text
        // gives false and still delivers its message. The record cut at 30 characters ends inside
        // its sixth field and must not be taken in part.
        EXPECT_EQ(CQRYFirmWare::ParseReply(buf.data(), int32_t(buf.size()), list, message), c.records > 0);
        EXPECT_EQ(list.Count(), c.records);
        if (c.message) {
            EXPECT_EQ(message, AnsiString(c.message));
        }
    }
    // The records taken from one reply are capped.
    std::string many;
    // Goes 50 records past the limit; the surplus is ignored and the records up to the limit are
    // kept.
    for (int i = 0; i < CQRYFirmWare::kMaxRecords + 50; ++i) many += Record(514, 1, 0, 0, "a.exe");
    CFirmWareDBRegArray list;
    AnsiString message;
    CQRYFirmWare::ParseReply(many.data(), int32_t(many.size()), list, message);
    EXPECT_EQ(list.Count(), CQRYFirmWare::kMaxRecords);
}

// Tells the results apart: 0 for a finished exchange even without records, 3 for a reply that
// failed, 2 when no connection was made. ResultMessage carries the matching text in each case.
TEST_F(QueryTest, ShortRepliesAndFailures)
{
    Serve("12345678");  // eight bytes: not read for records
    EXPECT_EQ(q.ListAll(nullptr, nullptr), 0);
    EXPECT_EQ(q.Records.Count(), 0);
    EXPECT_EQ(q.ResultMessage, AnsiString("12345678"));

    server.SetHandler([](const fake::Request&) { return fake::Reply{fake::Status(500, "Internal")}; });
    EXPECT_EQ(q.ListAll(nullptr, nullptr), 3);
    // The two blanks are right: the status text brings its own leading blank.
    EXPECT_EQ(q.ResultMessage, AnsiString("500:  Internal"));

    // The server is destroyed when the lambda returns, which leaves a port number that nobody
    // listens on.
    q.Port = [] {
        fake::Server gone;
        return gone.Port();
    }();
    EXPECT_EQ(q.ListAll(nullptr, nullptr), 2);
    EXPECT_EQ(q.ResultMessage, AnsiString("Error de conección."));
}

// One LVI query returns the groups, then each group is asked for its LVCR and LVF lists: 1 + 2 * 2
// = 5 posts for the two groups here. A false answer from the callback ends the whole run with
// result 5.
TEST_F(QueryTest, GroupedQueryStopsWhenTheCallbackSaysSo)
{
    std::string groups = Record(514, 1, 0, 0, "a.exe") + Record(516, 1, 0, 0, "b.exe");
    server.SetHandler([&](const fake::Request& r) {
        if (r.method != "POST") return fake::ServeFiles(r, {});
        if (r.body.find("LVI") != std::string::npos) return fake::Reply{fake::Ok(groups)};
        return fake::Reply{fake::Ok(Record(514, 2, 0, 0, "c.exe"))};
    });
    Reports all;
    EXPECT_EQ(q.ListGroupedLVI(&Reports::Cb, &all), 0);
    EXPECT_EQ(q.Groups.Count(), 2);
    EXPECT_EQ(Posts().size(), 5u);  // LVI, then LVCR and LVF per group

    // The stops are spread over the run, so that they fall at different stages of it and not only
    // before the first group.
    for (int from : {2, 4, 6, 8, 10}) {
        server.ClearRequests();
        Reports stop;
        stop.answerFalseFrom = from;
        stop.server = &server;
        EXPECT_EQ(q.ListGroupedLVI(&Reports::Cb, &stop), 5) << from;
        // Nothing is asked of the server once the callback said stop.
        EXPECT_EQ(server.Requests().size(), stop.requestsAtStop) << from;
    }
}

// Each error is provoked alone: first a target that is too short on an open connection, then a
// valid target of 6 characters without a connection. The message also replaces the reply body,
// ended by a NUL so that it can be read as a C string.
TEST_F(QueryTest, FormPostErrors)
{
    q.FormTarget = "/a.ph";  // 5 characters
    q.FormScript = "/a.php";
    ASSERT_TRUE(q.Connect());
    EXPECT_FALSE(q.PostForm("x=1"));
    EXPECT_EQ(q.Response.StatusText, AnsiString("Error: Parámetro no válido."));
    EXPECT_STREQ(reinterpret_cast<const char*>(q.Response.Body.GetData()), "Error: Parámetro no válido.");
    q.FormTarget = "/a.php";
    q.Disconnect();
    EXPECT_FALSE(q.PostForm("x=1"));
    EXPECT_EQ(q.Response.StatusText, AnsiString("Error: No está conectado con el servidor."));
}

// The POST is answered with ok both times, so the script's reply can't decide the outcome. What
// does is the size of the file in the downloads folder afterwards: 4999 bytes instead of 5000 turn
// the upload into a failure.
TEST_F(QueryTest, UploadChecksTheServerCopy)
{
    std::string data(5000, 'u');
    for (size_t served : {size_t(5000), size_t(4999)}) {
        server.ClearRequests();
        server.SetHandler([&](const fake::Request& r) {
            if (r.method == "POST") return fake::Reply{fake::Ok("ok")};
            return fake::ServeFiles(r, {{"/clientes/descargas/rel.bin", std::string(served, 'u')}});
        });
        q.UploadScript = CQRYFirmWare::kUploadScript;
        q.UploadFolder = CQRYFirmWare::kUploadFolder;
        CMemoryStream s;
        s.Write(data.data(), data.size());
        Reports rep;
        EXPECT_EQ(q.Upload(&s, "rel.bin", &Reports::Cb, &rep), served == 5000);
        EXPECT_EQ(rep.calls.back().second, served == 5000 ? "El archivo fue subido correctamente."
                                                          : "ERROR: El servidor no completó la operación.");
        auto reqs = server.Requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs[0].path, "/clientes/Upload2DescargasBIN.php");
        EXPECT_EQ(reqs[0].head.find("Accept-Encoding"), std::string::npos);
        // Searching for the part's header and the data as one string proves that the bytes follow
        // the blank line directly and unchanged.
        EXPECT_NE(reqs[0].body.find("filename=\"rel.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data),
                  std::string::npos);
    }
    // A name that would break the part's header never goes out.
    CMemoryStream s;
    s.Write("abc", 3);
    server.ClearRequests();
    EXPECT_FALSE(q.Upload(&s, "a\"b.bin", nullptr, nullptr));
    EXPECT_FALSE(q.Upload(&s, "a\r\nb.bin", nullptr, nullptr));
    for (auto& r : server.Requests()) EXPECT_NE(r.method, "POST");
}

TEST_F(QueryTest, DownloadFileKeepsTheFolder)
{
    std::string file(3000, 'd');
    server.SetHandler([&](const fake::Request& r) { return fake::ServeFiles(r, {{"/clientes/descargas/x.exe", file}}); });
    CMemoryStream dest;
    EXPECT_TRUE(q.DownloadFile("x.exe", &dest, nullptr, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.GetData()), dest.GetSize()), file);
    // A name with folders asks for its name part in the downloads folder.
    server.ClearRequests();
    // The folders are dropped before the request is built, so ../../etc/x.exe asks for the same
    // path as x.exe and can't leave the downloads folder.
    EXPECT_TRUE(q.DownloadFile("../../etc/x.exe", &dest, nullptr, nullptr));
    for (auto& r : server.Requests()) EXPECT_EQ(r.path, "/clientes/descargas/x.exe");
    EXPECT_FALSE(q.DownloadFile("missing.exe", &dest, nullptr, nullptr));
    // The stream still held the file from the download before, so a failure has to empty it;
    // otherwise a caller could take the old bytes for the missing file.
    EXPECT_EQ(dest.GetSize(), 0u);
}

} // namespace
