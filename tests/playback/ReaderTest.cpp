// The reader as a hostile file meets it: code run where packets go to a decoder
// (tests/support/reader_probe, preloaded into this program and so into its readers) tries what
// such code would, and is refused each time, in a process other than the windows'; and a reader
// that crashes ends its source like the file's end, the player going on.
#include "playback/PlayVideo.h"

#include "support/Colours.h"
#include "support/ProcessRecords.h"
#include "support/TestVideo.h"
#include "support/VideoWindow.h"
#include "support/reader_probe/ReaderProbe.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/landlock.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using namespace testcolours;

struct Attempt {
    const char* what;
    readerprobe::Try probe;
    bool confinedByLandlock;  // else by seccomp, which every kernel here has
};

constexpr Attempt attempts[] = {{"read a private key in the home folder", readerprobe::ReadSecret, true},
                                {"read another file in the video's folder", readerprobe::ReadNeighbour, true},
                                {"write a file into the home folder", readerprobe::WriteHome, false},
                                {"write a file into the temporary folder", readerprobe::WriteTemporary, false},
                                {"connect to a port on this machine", readerprobe::Connect, false},
                                {"start a program", readerprobe::StartProgram, false}};

TEST(Reader, RefusesHostileCodeEverythingBeyondItsSource)
{
    TestVideoFolder videos;
    const std::string clip = videos.WriteLong("clip.avi", 2000, red, blue);  // closed once the probe has run
    const std::filesystem::path home = videos.PathOf("home"), temporary = std::filesystem::temp_directory_path();
    std::filesystem::create_directory(home);
    std::ofstream(home / "id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    std::ofstream(videos.PathOf("notes.txt")) << "notes\n";
    const int listening = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    setenv("READER_PROBE_SECRET", (home / "id_ed25519").c_str(), 1);
    setenv("READER_PROBE_NEIGHBOUR", videos.PathOf("notes.txt").c_str(), 1);
    setenv("READER_PROBE_HOME", home.c_str(), 1);
    setenv("READER_PROBE_TEMPORARY", temporary.c_str(), 1);
    setenv("READER_PROBE_PROGRAM", "/bin/true", 1);
    setenv("READER_PROBE_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);

    // Read while the reader is there; then playback ends.
    std::optional<readerprobe::Records> probe;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (const auto& records : processrecords::Read<readerprobe::Records>(getpid(), readerprobe::recordsName))
            if (records.ran && !probe) {
                probe = records;
                videowindow::CloseAsUser();
            }
    });
    look.start(10);
    PlayVideo(clip);
    unsetenv("READER_PROBE_PORT");

    ASSERT_TRUE(probe) << "the probe never ran";
    EXPECT_NE(probe->process, getpid()) << "the file was decoded in the windows' process";
    const bool landlock = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
    for (const Attempt& attempt : attempts) {
        const int outcome = probe->outcome[attempt.probe];
        std::printf("%s: %s\n", attempt.what, outcome == 0 ? "done" : std::strerror(outcome));
        if (attempt.confinedByLandlock && !landlock)
            continue;  // this kernel confines no reading: the reader plays as it can
        EXPECT_NE(outcome, 0) << attempt.what;
    }
    for (const auto& folder : {home, temporary})
        EXPECT_FALSE(std::filesystem::remove(folder / "written-by-the-reader")) << "a file was written in " << folder;
    EXPECT_LT(accept(listening, nullptr, nullptr), 0) << "a connection was made";
    close(listening);
}

struct Crash {
    const char* name;
    const char* how;  // READER_PROBE_CRASH
};

void PrintTo(const Crash& crash, std::ostream* out)
{
    *out << crash.name;
}

class ReaderCrash : public testing::TestWithParam<Crash> {};

// The reader dies at its tenth packet, a few frames in: the frames end, "video" keeps the last
// one shown, nothing is reported, and the next file plays.
TEST_P(ReaderCrash, EndsItsSourceAndTheNextFilePlays)
{
    TestVideoFolder videos;
    const std::string crashing = videos.WriteLong("crashing.avi", 100, green, blue);
    const std::string next = videos.Write("next.avi", {red, blue});
    setenv("READER_PROBE_CRASH", GetParam().how, 1);

    PlayVideo(crashing);

    unsetenv("READER_PROBE_CRASH");
    const auto shown = videowindow::ShownColour();
    ASSERT_TRUE(shown) << "no picture was kept";
    EXPECT_TRUE(IsNear(*shown, green)) << "shows " << shown->name().toStdString();
    PlayVideo(next);
    const auto last = videowindow::ShownColour();
    ASSERT_TRUE(last);
    EXPECT_TRUE(IsNear(*last, blue)) << "the next file did not play to its end";
}

INSTANTIATE_TEST_SUITE_P(Signals, ReaderCrash,
                         testing::Values(Crash{"SegmentationFault", "segv"}, Crash{"Abort", "abort"}),
                         [](const testing::TestParamInfo<Crash>& info) { return std::string(info.param.name); });

}  // namespace
