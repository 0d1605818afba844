// One book, many copies of the program at once: writers that add and delete
// names of their own, readers that search and browse. At the end the book
// holds exactly what the writers acknowledged, it is sound, no copy hung and
// no reader crashed.
//
// OneMachine runs them all on one directory. TwoMounts shares the directory
// the way an office does, over a network file system: an sshd of the test's
// own on 127.0.0.1 exports it and two sshfs mounts of it each carry half of
// the copies.

#include "BookChecker.h"
#include "DriverProcess.h"
#include "SkipForWantOf.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace {

struct Crowd {
    std::vector<std::filesystem::path> writerDirs;  // one writer per entry
    std::vector<std::filesystem::path> readerDirs;  // one reader per entry
    long opsPerWriter = 0;
    Millis timeout{150000};  // for all the writers together
    std::vector<std::string> lockTiming;
    // What a reader may be told while the writers change the book.
    std::set<std::string> readerErrorsAllowed{"error Read beyond end of file"};
};

// Runs the crowd and checks the book in checkDir (the directory itself, not
// a mount of it).
void runCrowd(const Crowd& crowd, const std::filesystem::path& checkDir)
{
    ScratchDir control("crowd");
    const std::string stop = (control.path() / "stop").string();
    runScript(crowd.writerDirs.front(), "");  // made once, before the crowd

    std::vector<std::unique_ptr<Child>> writers;
    std::vector<std::unique_ptr<Child>> readers;
    for (std::size_t i = 0; i < crowd.readerDirs.size(); ++i) {
        std::vector<std::string> args{"--random", std::to_string(500 + i), "--ops", "100000000", "--prefix",
                                      "w", "--reader", "--until", stop};
        readers.push_back(std::make_unique<Child>(driverArgs(crowd.readerDirs[i], args)));
    }
    for (std::size_t i = 0; i < crowd.writerDirs.size(); ++i) {
        std::vector<std::string> args{"--random", std::to_string(100 + i), "--ops",
                                      std::to_string(crowd.opsPerWriter), "--prefix", "w" + std::to_string(i) + "-"};
        args.insert(args.end(), crowd.lockTiming.begin(), crowd.lockTiming.end());
        writers.push_back(std::make_unique<Child>(driverArgs(crowd.writerDirs[i], args)));
    }

    const auto deadline = SteadyClock::now() + crowd.timeout;
    Ledger ledger;
    std::size_t writerOps = 0;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        Child& writer = *writers[i];
        const auto left = std::max(Millis(0), std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()));
        const bool ended = writer.readToEnd(left);
        auto status = writer.wait(ended ? Millis(10000) : Millis(0));
        EXPECT_EQ(describeStatus(status), "ok") << "writer " << i << ", last lines:\n" << writer.transcript();
        EXPECT_TRUE(linesStartingWith(writer.lines(), "error ").empty())
            << "writer " << i << " saw an error box:\n" << writer.transcript();
        EXPECT_FALSE(linesStartingWith(writer.lines(), "done").empty()) << "writer " << i;
        ledger.apply(writer.lines());
        writerOps += linesStartingWith(writer.lines(), "begin ").size();
    }
    std::ofstream(stop).put('\n');
    std::size_t readerOps = 0, readerErrors = 0;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        Child& reader = *readers[i];
        const bool ended = reader.readToEnd(Millis(60000));
        auto status = reader.wait(ended ? Millis(10000) : Millis(0));
        EXPECT_EQ(describeStatus(status), "ok") << "reader " << i;
        for (const std::string& line : linesStartingWith(reader.lines(), "error ")) {
            EXPECT_EQ(crowd.readerErrorsAllowed.count(line), 1u) << "reader " << i << ": " << line;
            ++readerErrors;
        }
        readerOps += reader.lines().size();
    }

    BookReport report = checkBook(checkDir, true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty()) << report.describe();
    for (const std::string& fault : ledger.reconcile(report.names)) {
        ADD_FAILURE() << fault;
    }
    EXPECT_EQ(std::set<std::string>(report.names.begin(), report.names.end()), ledger.present());
    std::cout << writers.size() << " writers, " << readers.size() << " readers: " << writerOps
              << " changes begun, " << ledger.acknowledged() << " acknowledged, " << report.names.size()
              << " entries at the end, " << readerOps << " reader output lines, " << readerErrors
              << " reader errors; nothing lost\n";
}

}  // namespace

TEST(SharedBook, ManyCopiesOnOneMachine)
{
    ScratchDir book("shared");
    Crowd crowd;
    crowd.writerDirs.assign(8, book.path());
    crowd.readerDirs.assign(4, book.path());
    crowd.opsPerWriter = 250;
    runCrowd(crowd, book.path());
}

namespace {

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string whichOf(const std::string& name)
{
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/", "/usr/local/bin/"}) {
        if (executable(dir + name)) {
            return dir + name;
        }
    }
    return {};
}

int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        if (s >= 0) {
            close(s);
        }
        return -1;
    }
    close(s);
    return ntohs(address.sin_port);
}

bool listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0) {
        close(s);
    }
    return ok;
}

bool mounted(const std::filesystem::path& dir)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string needle = " " + dir.string() + " ";
    while (std::getline(in, line)) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// An sshd of the test's own on a free port of 127.0.0.1, its files in w.
// Another test may take the port between the look and sshd's bind, so a few
// ports are tried; nothing when none would do.
std::unique_ptr<Child> startSshd(const std::string& sshd, const std::filesystem::path& w, int& port)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = freePort();
        if (port <= 0) {
            continue;
        }
        {
            std::ofstream config(w / "sshd_config");
            config << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (w / "host_key").string()
                   << "\nPidFile " << (w / "sshd.pid").string() << "\nAuthorizedKeysFile "
                   << (w / "authorized_keys").string()
                   << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                      "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n"
                      "LogLevel ERROR\n";
        }
        auto server = std::make_unique<Child>(std::vector<std::string>{sshd, "-D", "-e", "-f", (w / "sshd_config").string()});
        // Up to a minute for a loaded machine; a server that ended (its
        // port taken) is not waited for.
        for (int i = 0; i < 1200 && server->running(); ++i) {
            if (listening(port)) {
                return server;
            }
            std::this_thread::sleep_for(Millis(50));
        }
    }
    return nullptr;
}

// An sshfs mount, unmounted whichever way the test ends.
class SshfsMount {
public:
    SshfsMount(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~SshfsMount()
    {
        if (mounted(dir_)) {
            if (shell("fusermount3 -u '" + dir_.string() + "' 2>/dev/null || fusermount -u '" + dir_.string() +
                      "' 2>/dev/null") != 0) {
                shell("fusermount3 -uz '" + dir_.string() + "' 2>/dev/null || umount -l '" + dir_.string() +
                      "' 2>/dev/null");
            }
        }
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace

TEST(SharedBook, CopiesOnTwoNetworkMountsOfOneDirectory)
{
    const std::string sshd = whichOf("sshd"), sshfs = whichOf("sshfs"), keygen = whichOf("ssh-keygen");
    if (sshd.empty() || sshfs.empty() || keygen.empty()) {
        SKIP_FOR_WANT_OF("needs sshd, sshfs and ssh-keygen (scripts/setup-deps installs them)");
    }
    if (whichOf("fusermount3").empty() && whichOf("fusermount").empty()) {
        SKIP_FOR_WANT_OF("needs fusermount3 (fuse3)");
    }
    const int fuse = open("/dev/fuse", O_RDWR);
    if (fuse < 0) {
        SKIP_FOR_WANT_OF(std::string("FUSE is not available here: cannot open /dev/fuse (") + std::strerror(errno) + ")");
    }
    close(fuse);
    if (geteuid() == 0 && !std::filesystem::exists("/run/sshd")) {
        std::filesystem::create_directories("/run/sshd");  // sshd's privilege separation directory
    }

    ScratchDir work("sshfs");
    const auto& w = work.path();
    const auto exported = w / "export";
    std::filesystem::create_directories(exported / "book");
    std::filesystem::create_directories(w / "mountA");
    std::filesystem::create_directories(w / "mountB");
    ASSERT_EQ(shell("'" + keygen + "' -q -t ed25519 -N '' -f '" + (w / "host_key").string() + "' && '" + keygen +
                    "' -q -t ed25519 -N '' -f '" + (w / "client_key").string() + "'"),
              0);
    std::filesystem::copy_file(w / "client_key.pub", w / "authorized_keys");
    int port = -1;
    std::unique_ptr<Child> server = startSshd(sshd, w, port);
    if (!server) {
        SKIP_FOR_WANT_OF("sshd could not be started on 127.0.0.1 (three ports tried)");
    }

    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    // No caches that would let one mount see an old state of a file the
    // other mount changed; the lock rests on the server's O_EXCL create and
    // rename.
    const std::string options = "port=" + std::to_string(port) + ",IdentityFile=" + (w / "client_key").string() +
                                ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,"
                                "LogLevel=ERROR,dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0,"
                                "direct_io";
    SshfsMount a(w / "mountA");
    SshfsMount b(w / "mountB");
    for (const SshfsMount* mount : {&a, &b}) {
        const int result = shell("'" + sshfs + "' -o '" + options + "' " + user->pw_name + "@127.0.0.1:'" +
                                 exported.string() + "' '" + mount->dir().string() + "'");
        if (result != 0 || !mounted(mount->dir())) {
            SKIP_FOR_WANT_OF("sshfs could not mount the test's export (exit " + std::to_string(result) + ")");
        }
    }

    Crowd crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.writerDirs.push_back((i % 2 == 0 ? a : b).dir() / "book");
    }
    for (int i = 0; i < 4; ++i) {
        crowd.readerDirs.push_back((i % 2 == 0 ? a : b).dir() / "book");
    }
    crowd.opsPerWriter = 40;
    // FUSE renames over a file that a reader of the same mount holds open in
    // two steps (the old file first goes to .fuse_hidden*, sshfs cannot ask
    // for hard_remove), so a reader may find the index missing for a moment.
    // Writers never do: the gap closes before the lock is released.
    crowd.readerErrorsAllowed.insert("error File not found");
    runCrowd(crowd, exported / "book");
}
