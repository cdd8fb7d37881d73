// The prescription test point and its shared block: fixed per-user names
// other programs open, modes 0600, objects open to others refused, the block
// kept between runs, writes refused while another process holds the
// semaphore, and what a reader in another process sees after a click.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/EnvVar.h"
#include "common/QtTestApp.h"
#include "common/RunProcess.h"
#include "map/GBDMap.h"
#include "platform/win/Clock.h"
#include "platform/win/SharedObjects.h"

namespace {

// Opens the view state of CGBDMap to the tests, so that a chosen ground point can be laid under a
// known pixel and clicked without any window or mouse events.
class PointMap : public CGBDMap {
public:
    PointMap() : CGBDMap(false) {}
    // upp is map units per pixel in a 400 x 300 window, so pixel (200, 150) lies on (cx, cy). With
    // upp 1e-4 in degrees, the view spans 0.04 by 0.03 degrees. The limits are widened first, by
    // 1e7 units to each side of the centre.
    void Place(double cx, double cy, double upp)
    {
        SetWindowSize(400, 300);
        ExtendLimits(cx - 1e7, cy - 1e7, cx + 1e7, cy + 1e7);
        m_CenterX = cx;
        m_CenterY = cy;
        m_ShownW = upp * 400;
        m_ShownH = upp * 300;
        UpdateVisibleX();
        UpdateVisibleY();
    }
    void Click(int x, int y) { SRMTestPoint(x, y); }
};

std::string Tag()
{
    // The process id keeps test programs running side by side apart, the counter keeps the tests
    // within one program apart: t4711-1, then t4711-2.
    static int n = 0;
    return "t" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// Each test names its objects with a scope of its own and removes them at
// the end, so no test touches the user's real block.
class SharedBlock : public ::testing::Test {
protected:
    // Members are initialised in the order written: the tag must come before the variable that
    // carries it, and both before the test body opens a block. The names below rebuild the
    // expected ones by hand, for user 1000 "/_SRM_DATA_SHARED_MEM_.1000.t4711-1".
    const std::string tag = Tag();
    EnvVar scope{"TELLURION_OBJECT_SCOPE", tag.c_str()};
    const std::string uid = std::to_string(unsigned(geteuid()));
    const std::string memName = "/_SRM_DATA_SHARED_MEM_." + uid + "." + tag;
    const std::string semName = "/_SRM_DATA_SHARED_MTX_." + uid + "." + tag;
    const std::string memPath = "/dev/shm" + memName;
    // On Linux a named semaphore appears in /dev/shm as "sem." plus its name without the leading
    // slash, which substr drops.
    const std::string semPath = "/dev/shm/sem." + semName.substr(1);

    // Unlinking a name that does not exist just fails, and the result is ignored, so this also
    // serves to clear the ground between cases within a test.
    void TearDown() override
    {
        shm_unlink(memName.c_str());
        sem_unlink(semName.c_str());
    }
    // Takes a copy, so that a later write to the block cannot change the bytes it is compared
    // with. pView must not be null.
    static std::vector<uint8_t> Bytes(const CSharedSRMData& b)
    {
        const auto* p = static_cast<const uint8_t*>(b.pView);
        return std::vector<uint8_t>(p, p + CSharedSRMData::kSize);
    }
};

int Mode(const std::string& path)
{
    struct stat st{};
    // -1 marks a missing object; no permission value can equal it.
    if (stat(path.c_str(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

TEST_F(SharedBlock, FixedNamesModeSixHundredAndKeptForTheNextRun)
{
    EXPECT_EQ(UserObjectName("_SRM_DATA_SHARED_MEM_"), memName);
    // The block must not exist yet, otherwise the mode and size checked below could be those of an
    // older object.
    ASSERT_EQ(Mode(memPath), -1);
    const double doses[4] = {455, 120, -1, 80};
    {
        CSharedSRMData block;
        ASSERT_NE(block.pView, nullptr);
        EXPECT_EQ(block.hMutex->SystemName(), semName);
        EXPECT_EQ(Mode(memPath), 0600);
        EXPECT_EQ(Mode(semPath), 0600);
        struct stat st{};
        ASSERT_EQ(stat(memPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 62);
        EXPECT_TRUE(block.WriteDoses(doses));
    }
    // Both objects outlive the program; the next run reopens what is there.
    EXPECT_EQ(Mode(memPath), 0600);
    EXPECT_EQ(Mode(semPath), 0600);
    CSharedSRMData next;
    ASSERT_NE(next.pView, nullptr);
    const auto* p = static_cast<const uint8_t*>(next.pView);
    int32_t marker = 0;
    // The block is packed: a 4-byte marker, then four doubles from byte 4 to 35. The doubles are
    // not on an 8-byte boundary, hence memcpy and memcmp rather than typed pointers.
    std::memcpy(&marker, p, 4);
    EXPECT_EQ(marker, 100);
    EXPECT_EQ(std::memcmp(p + 4, doses, 32), 0);
    // The semaphore was handed back: writes go on.
    EXPECT_TRUE(next.SetPosition(-58.25, -34.5));
}

TEST_F(SharedBlock, ObjectOpenToOthersIsRefused)
{
    // Each mode grants the group or others at least one bit beyond the owner's 0600.
    struct Case {
        const char* name;
        bool mem;  // else the semaphore
        mode_t mode;
    };
    const Case cases[] = {
        {"block 0644", true, 0644},
        {"block 0660", true, 0660},
        {"semaphore 0644", false, 0644},
        {"semaphore 0606", false, 0606},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before left, since O_EXCL below fails on an existing name.
        TearDown();
        // A block made beforehand, filled with a pattern.
        const int fd = shm_open(memName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 62), 0);
        const std::vector<uint8_t> pattern(62, 0xAB);
        ASSERT_EQ(pwrite(fd, pattern.data(), 62, 0), 62);
        if (c.mem) {
            // The mode is set afterwards because the umask would trim it at creation: with 022,
            // 0660 would become 0640.
            ASSERT_EQ(fchmod(fd, c.mode), 0);
        }
        close(fd);
        if (!c.mem) {
            sem_t* s = sem_open(semName.c_str(), O_CREAT | O_EXCL, 0600, 1);
            ASSERT_NE(s, SEM_FAILED);
            sem_close(s);
            ASSERT_EQ(chmod(semPath.c_str(), c.mode), 0);
        }
        CSharedSRMData block;
        EXPECT_EQ(block.pView, nullptr);
        // One object open to others is enough to lose both: neither the view nor the semaphore may
        // be kept, and the writes must then return false.
        EXPECT_EQ(block.hMutex, nullptr);
        const double doses[4] = {1, 2, 3, 4};
        EXPECT_FALSE(block.WriteDoses(doses));
        EXPECT_FALSE(block.SetPosition(-58.25, -34.5));
        // Nothing was written into the refused block.
        const int rfd = shm_open(memName.c_str(), O_RDONLY, 0);
        ASSERT_GE(rfd, 0);
        std::vector<uint8_t> now(62);
        EXPECT_EQ(pread(rfd, now.data(), 62, 0), 62);
        close(rfd);
        EXPECT_EQ(now, pattern);
    }
}

// A child process takes the named semaphore and keeps it until told to let
// go; every wait has a deadline.
class SemaphoreHolder {
public:
    explicit SemaphoreHolder(const std::string& name)
    {
        // The child reports on "up" with one byte, 1 if it got the semaphore. Nothing is ever
        // written to "down": closing the parent's end is the signal to let go.
        int up[2], down[2];
        if (pipe(up) != 0) return;
        if (pipe(down) != 0) {
            close(up[0]);
            close(up[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            // Without this the child would hold a write end of its own pipe, and its read below
            // would never see the end of file.
            close(down[1]);
            // Ends the child even if the parent hangs or the semaphore never comes free.
            alarm(30);
            sem_t* s = sem_open(name.c_str(), 0);
            char ok = 0;
            if (s != SEM_FAILED && sem_wait(s) == 0) ok = 1;
            if (write(up[1], &ok, 1) != 1) _exit(2);
            char c;
            // An interrupted read gives -1 and is tried again; 0, the end of file, ends the wait.
            while (read(down[0], &c, 1) < 0) {
            }
            // The system does not give a semaphore back when its holder ends, so the child must
            // post it itself.
            if (ok) sem_post(s);
            // _exit skips the exit handlers and buffered output the child inherited from the test
            // program.
            _exit(ok ? 0 : 1);
        }
        // With the parent's copy closed, a child that dies without reporting shows up as end of
        // file: read returns 0 and holding_ stays false.
        close(up[1]);
        close(down[0]);
        toChild_ = down[1];
        if (pid_ < 0) {
            close(up[0]);
            return;
        }
        pollfd p{up[0], POLLIN, 0};
        char ok = 0;
        if (poll(&p, 1, 20000) == 1 && read(up[0], &ok, 1) == 1) holding_ = ok == 1;
        close(up[0]);
    }
    ~SemaphoreHolder() { Release(); }
    bool Holding() const { return holding_; }
    // Lets the child give the semaphore back and end; its exit status.
    int Release()
    {
        // May be called by the test and again by the destructor: the second call finds both
        // members at -1 and just returns -1.
        if (toChild_ >= 0) {
            close(toChild_);
            toChild_ = -1;
        }
        if (pid_ <= 0) return -1;
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // waitpid gives 0 while the child still runs. After 20 seconds it is killed and reaped,
        // and since it then ended by a signal the result is -1.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    bool holding_ = false;
};

TEST_F(SharedBlock, WritesRefusedWhileAnotherProcessHoldsTheSemaphore)
{
    CSharedSRMData block;
    ASSERT_NE(block.pView, nullptr);
    // A known pattern, so that a single byte written during the refusal would show.
    std::memset(block.pView, 0x5A, CSharedSRMData::kSize);
    const std::vector<uint8_t> before = Bytes(block);
    const double doses[4] = {455, 120, 33, 80};
    {
        SemaphoreHolder holder(semName);
        ASSERT_TRUE(holder.Holding());
        EXPECT_FALSE(block.WriteDoses(doses));
        EXPECT_FALSE(block.SetPosition(-58.25, -34.5));
        EXPECT_EQ(Bytes(block), before);
        // 0 means the child really held the semaphore and posted it; only then can the writes
        // below succeed.
        EXPECT_EQ(holder.Release(), 0);
    }
    EXPECT_TRUE(block.WriteDoses(doses));
    EXPECT_TRUE(block.SetPosition(-58.25, -34.5));
    EXPECT_NE(Bytes(block), before);
    // Our own writes hand the semaphore back each time.
    SemaphoreHolder again(semName);
    // Had a write kept the semaphore, the child would block in sem_wait and the report would time
    // out with Holding() false.
    EXPECT_TRUE(again.Holding());
}

// Splits the reader's "key=value" lines at the first '=' and skips lines without one. A field that
// is absent reads as an empty string through operator[], which fails the comparison.
std::map<std::string, std::string> ReadWithPython(const std::string& path)
{
    std::string out;
    const int rc = test_common::RunProcess(
        {"python3", TELLURION_SOURCE_DIR "/tests/tools/srm_block_reader.py", path}, &out, 60);
    EXPECT_EQ(rc, 0) << out;
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Four corners in order, the first not repeated at the end. The caller owns the result.
DPoints* Square(double x0, double y0, double x1, double y1)
{
    auto* p = new DPoints();
    p->Add(x0, y0);
    p->Add(x1, y0);
    p->Add(x1, y1);
    p->Add(x0, y1);
    return p;
}

TEST_F(SharedBlock, AnotherProcessReadsTheClickedPoint)
{
    test_common::EnsureQtApp();
    TManualClock clock;
    // The fields run year, month, weekday, day, hour, minute, second, millisecond: Friday 18
    // December 2026, 05:30:07. The block's year byte is 2026 - 7 * 256 = 234.
    clock.SetLocalTime(SYSTEMTIME{2026, 12, 5, 18, 5, 30, 7, 0});
    TClockScope clockScope(clock);
    PointMap map;
    map.GetTargetProjection()->SetType(PRJ_GEOGRAPHIC);
    map.Place(-58.25, -34.5, 1e-4);
    std::unique_ptr<DPoints> area(Square(-59, -35, -57, -34));
    ASSERT_TRUE(map.SeedRateMap.AddArea(0, 455, area.get()));
    ASSERT_TRUE(map.SeedRateMap.AddArea(1, 120, area.get()));
    // Layer 2 gets no area on purpose: its dose must come out as -1 between 120 and 80.
    ASSERT_TRUE(map.SeedRateMap.AddArea(3, 80, area.get()));
    map.SeedRateMap.Layers.ToScreen(&map);
    map.Click(200, 150);

    auto f = ReadWithPython(memPath);
    EXPECT_EQ(f["size"], "62");
    EXPECT_EQ(f["dose_marker"], "100");
    EXPECT_EQ(f["doses"], "455.0,120.0,-1.0,80.0");
    EXPECT_EQ(f["position_marker"], "100");
    // Positions are whole thousandths of an arc second, 3600000 to the degree: -58.25 gives
    // -209700000. One pixel here is 360 of them, so a tolerance of 1 also catches a click off by a
    // pixel.
    EXPECT_NEAR(std::stod(f["lon_mas"]), -58.25 * 3600000, 1);
    EXPECT_NEAR(std::stod(f["lat_mas"]), -34.5 * 3600000, 1);
    EXPECT_EQ(f["hundred"], "100");
    EXPECT_EQ(f["time"], "05:30:07");
    EXPECT_EQ(f["date"], "18/12/234");  // the year's low byte
    EXPECT_EQ(f["tail"], "0x40000000");

    // Outside every dose area only the position half is written.
    clock.Advance(2000);
    map.Place(-60.5, -36.25, 1e-4);
    map.SeedRateMap.Layers.ToScreen(&map);
    map.Click(200, 150);
    f = ReadWithPython(memPath);
    EXPECT_EQ(f["doses"], "455.0,120.0,-1.0,80.0");
    EXPECT_NEAR(std::stod(f["lon_mas"]), -60.5 * 3600000, 1);
    EXPECT_NEAR(std::stod(f["lat_mas"]), -36.25 * 3600000, 1);
    // Two seconds on from the first click, which proves the position half was written anew while
    // the doses above stayed.
    EXPECT_EQ(f["time"], "05:30:09");
}

TEST_F(SharedBlock, PositionHalfKeptWhenThePixelHasNoDegrees)
{
    test_common::EnsureQtApp();
    struct Case {
        const char* name;
        double cx, cy;
        bool published;
    };
    // UTM 21 south: the field converts; a point hundreds of thousands of
    // kilometres away does not give degrees on the globe.
    const Case cases[] = {
        {"field", 500000, 6200000, true},
        {"far beyond the zone", 9e8, 9e8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointMap map;
        map.GetTargetProjection()->SetType(PRJ_UTM);
        map.GetTargetProjection()->SetUTMZone(21, false);
        map.Place(c.cx, c.cy, 1.0);
        // Opened before the click so that the pattern is already in the shared block when the map
        // writes to it.
        CSharedSRMData reader;
        ASSERT_NE(reader.pView, nullptr);
        auto* block = static_cast<uint8_t*>(reader.pView);
        std::memset(block, 0xAB, CSharedSRMData::kSize);
        map.Click(200, 150);
        // The position half starts at byte 36, after the marker and four doses (4 + 32). Any byte
        // differing from the pattern counts as published.
        const std::vector<uint8_t> untouched(CSharedSRMData::kSize - 36, 0xAB);
        const std::vector<uint8_t> half(block + 36, block + CSharedSRMData::kSize);
        EXPECT_EQ(half != untouched, c.published);
        // No dose area anywhere: the dose half is never written.
        EXPECT_EQ(std::vector<uint8_t>(block, block + 36), std::vector<uint8_t>(36, 0xAB));
        if (c.published) {
            int32_t lon = 0, lat = 0;
            std::memcpy(&lon, block + 40, 4);
            std::memcpy(&lat, block + 44, 4);
            // Easting 500000 is the central meridian of its zone, -57 degrees for zone 21, so the
            // longitude is known without converting.
            EXPECT_NEAR(lon / 3.6e6, -57.0, 0.01);
            EXPECT_NEAR(lat / 3.6e6, -34.32, 0.05);
        }
    }
}

} // namespace
