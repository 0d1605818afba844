// One book, many copies of the program at once: writers that add and delete
// names of their own, readers that search and browse. At the end the book
// holds exactly what the writers acknowledged, it is sound, no copy hung and
// no reader crashed.
//
// OneMachine runs them all on one directory. The sshfs tests share the
// directory the way an office does, over a network file system: an sshd of
// the test's own on 127.0.0.1 exports it and two sshfs mounts of it each
// carry half of the copies, and every copy runs on a machine of its own
// (Machine.h), so that the writer lock sees each as another computer's. On
// them, the lock of a machine switched off is broken only after the stale
// age (and the waiting copy is asked first), a machine's own lock from
// before it rebooted is broken at once, and a live holder is never broken
// early.

#include "BookChecker.h"
#include "DriverProcess.h"
#include "Machine.h"
#include "PeerWriters.h"
#include "SkipForWantOf.h"
#include "WriterLock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

struct Crowd {
    std::vector<std::filesystem::path> writerDirs; // one writer per entry
    std::vector<std::filesystem::path> readerDirs; // one reader per entry
    // The machine of each writer and reader; none: this one.
    std::vector<const Machine*> writerMachines;
    std::vector<const Machine*> readerMachines;
    long opsPerWriter = 0;
    Millis timeout { 150000 }; // for all the writers together
    std::vector<std::string> lockTiming;
    // Writers of the original design beside ours (PeerWriters.h), one per
    // entry, and their machines; a reader of that design opens the three
    // files through the first one's directory all through the run.
    std::vector<std::filesystem::path> peerDirs;
    std::vector<const Machine*> peerMachines;
    int peerRounds = 40;
};

// The peers' names apart from ours.
bool isPeerName(const std::string& name)
{
    return name.rfind("Par ", 0) == 0;
}

// Waits for the peers, then stops the reader of their design; what they
// said goes into the ledger.
void readPeers(
    std::vector<std::unique_ptr<Child>>& peers, Child* watcher, const std::filesystem::path& stop, ChangeLedger& ledger)
{
    for (std::size_t i = 0; i < peers.size(); ++i) {
        Child& peer = *peers[i];
        ASSERT_TRUE(peer.readToEnd(Millis(240000))) << "peer " << i << " hung";
        EXPECT_EQ(describeStatus(peer.wait(Millis(10000))), "ok");
        readPeer(peer, static_cast<int>(i), ledger);
        EXPECT_NE(linesStartingWith(peer.lines(), "add ").size(), 0U) << peer.transcript();
    }
    if (watcher == nullptr) {
        return;
    }
    std::ofstream(stop).put('\n');
    ASSERT_TRUE(watcher->readToEnd(Millis(10000))) << "the watcher hung";
    watcher->wait(Millis(10000));
    const std::vector<std::string> watches = linesStartingWith(watcher->lines(), "watch ");
    EXPECT_FALSE(watches.empty());
    for (const std::string& line : watches) {
        EXPECT_EQ(line, "watch 0") << watcher->transcript();
    }
    const std::vector<std::string> missed = linesStartingWith(watcher->lines(), "watch 3");
    std::cout << "the reader of the original design: " << missed.size() << " of " << watches.size()
              << " half-second runs found a book file missing outside a peer's own replacement\n";
    for (const std::string& line : watcher->lines()) {
        if (line.find("found a book file missing") != std::string::npos) {
            std::cout << line << "\n";
        }
    }
}

std::unique_ptr<Child> launch(
    const std::vector<std::string>& argv, const std::vector<const Machine*>& machines, std::size_t i)
{
    return i < machines.size() ? machines[i]->start(argv) : std::make_unique<Child>(argv);
}

// Runs the crowd and checks the book in checkDir (the directory itself, not
// a mount of it).
void runCrowd(const Crowd& crowd, const std::filesystem::path& checkDir)
{
    ScratchDir control("crowd");
    const std::string stop = (control.path() / "stop").string();
    runScript(crowd.writerDirs.front(), ""); // made once, before the crowd

    std::vector<std::unique_ptr<Child>> writers;
    std::vector<std::unique_ptr<Child>> readers;
    for (std::size_t i = 0; i < crowd.readerDirs.size(); ++i) {
        std::vector<std::string> args { "--random", std::to_string(500 + i), "--ops", "100000000", "--prefix", "w",
            "--reader", "--until", stop };
        readers.push_back(launch(driverArgs(crowd.readerDirs[i], args), crowd.readerMachines, i));
    }
    for (std::size_t i = 0; i < crowd.writerDirs.size(); ++i) {
        std::vector<std::string> args { "--random", std::to_string(100 + i), "--ops",
            std::to_string(crowd.opsPerWriter), "--prefix", "w" + std::to_string(i) + "-" };
        args.insert(args.end(), crowd.lockTiming.begin(), crowd.lockTiming.end());
        writers.push_back(launch(driverArgs(crowd.writerDirs[i], args), crowd.writerMachines, i));
    }
    const std::filesystem::path peersDone = control.path() / "peers-done";
    std::unique_ptr<Child> watcher;
    if (!crowd.peerDirs.empty()) {
        watcher = launch(watcherScript(crowd.peerDirs.front(), peersDone), crowd.peerMachines, 0);
    }
    std::vector<std::unique_ptr<Child>> peers;
    for (std::size_t i = 0; i < crowd.peerDirs.size(); ++i) {
        peers.push_back(
            launch(peerScript(crowd.peerDirs[i], static_cast<int>(i), crowd.peerRounds), crowd.peerMachines, i));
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
        EXPECT_TRUE(linesStartingWith(writer.lines(), "error ").empty()) << "writer " << i << " saw an error box:\n"
                                                                         << writer.transcript();
        EXPECT_FALSE(linesStartingWith(writer.lines(), "done").empty()) << "writer " << i;
        ledger.apply(writer.lines());
        writerOps += linesStartingWith(writer.lines(), "begin ").size();
    }
    ChangeLedger peerLedger;
    readPeers(peers, watcher.get(), peersDone, peerLedger);
    std::ofstream(stop).put('\n');
    std::size_t readerOps = 0, readerErrors = 0;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        Child& reader = *readers[i];
        const bool ended = reader.readToEnd(Millis(60000));
        auto status = reader.wait(ended ? Millis(10000) : Millis(0));
        EXPECT_EQ(describeStatus(status), "ok") << "reader " << i;
        for (const std::string& line : linesStartingWith(reader.lines(), "error ")) {
            // None: a reader is never shown an error for another copy's change.
            ADD_FAILURE() << "reader " << i << ": " << line;
            ++readerErrors;
        }
        readerOps += reader.lines().size();
    }

    BookReport report = checkBook(checkDir, true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty()) << report.describe();
    std::vector<std::string> ours;
    std::set<std::string> theirs;
    for (const std::string& name : report.names) {
        if (isPeerName(name)) {
            theirs.insert(name);
        } else {
            ours.push_back(name);
        }
    }
    for (const std::string& fault : ledger.reconcile(ours)) {
        ADD_FAILURE() << fault;
    }
    EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), ledger.present());
    for (const std::string& name : peerLedger.added) {
        EXPECT_TRUE(theirs.count(name)) << name << " was acknowledged by a peer and is gone";
    }
    for (const std::string& name : peerLedger.deleted) {
        EXPECT_FALSE(theirs.count(name)) << name << " was deleted by a peer and is back";
    }
    for (const std::string& name : theirs) {
        EXPECT_TRUE(peerLedger.added.count(name) || peerLedger.uncertain.count(name))
            << name << " was never added by a peer";
    }
    std::cout << writers.size() << " writers, " << readers.size() << " readers: " << writerOps << " changes begun, "
              << ledger.acknowledged() << " acknowledged, " << report.names.size() << " entries at the end, "
              << readerOps << " reader output lines, " << readerErrors << " reader errors; " << peers.size()
              << " peers: " << peerLedger.added.size() << " of their names acknowledged, " << peerLedger.deleted.size()
              << " deleted; nothing lost\n";
}

} // namespace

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

bool executable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

std::string whichOf(const std::string& name)
{
    for (const char* dir : { "/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/", "/usr/local/bin/" }) {
        if (executable(dir + name)) {
            return dir + name;
        }
    }
    return {};
}

int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0
        || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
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
    sockaddr_in address {};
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
        auto server = std::make_unique<Child>(
            std::vector<std::string> { sshd, "-D", "-e", "-f", (w / "sshd_config").string() });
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
    SshfsMount(std::filesystem::path dir)
        : dir_(std::move(dir))
    {
    }
    ~SshfsMount()
    {
        if (mounted(dir_)) {
            if (shell("fusermount3 -u '" + dir_.string() + "' 2>/dev/null || fusermount -u '" + dir_.string()
                    + "' 2>/dev/null")
                != 0) {
                shell("fusermount3 -uz '" + dir_.string() + "' 2>/dev/null || umount -l '" + dir_.string()
                    + "' 2>/dev/null");
            }
        }
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// An sshd of the test's own exporting a directory with a book directory in
// it, and two sshfs mounts of it; with machines for the copies.
class SharedBookOnSshfs : public ::testing::Test {
protected:
    void SetUp() override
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
            SKIP_FOR_WANT_OF(
                std::string("FUSE is not available here: cannot open /dev/fuse (") + std::strerror(errno) + ")");
        }
        close(fuse);
        if (const std::string why = machinesUnavailable(); !why.empty()) {
            SKIP_FOR_WANT_OF("every copy runs on a machine of its own (needs root and namespaces): " + why);
        }
        if (geteuid() == 0 && !std::filesystem::exists("/run/sshd")) {
            std::filesystem::create_directories("/run/sshd"); // sshd's privilege separation directory
        }

        const auto& w = work.path();
        std::filesystem::create_directories(exported() / "book");
        std::filesystem::create_directories(w / "mountA");
        std::filesystem::create_directories(w / "mountB");
        std::filesystem::create_directories(w / "mountPeers");
        ASSERT_EQ(shell("'" + keygen + "' -q -t ed25519 -N '' -f '" + (w / "host_key").string() + "' && '" + keygen
                      + "' -q -t ed25519 -N '' -f '" + (w / "client_key").string() + "'"),
            0);
        std::filesystem::copy_file(w / "client_key.pub", w / "authorized_keys");
        int port = -1;
        server = startSshd(sshd, w, port);
        if (!server) {
            SKIP_FOR_WANT_OF("sshd could not be started on 127.0.0.1 (three ports tried)");
        }

        const passwd* user = getpwuid(geteuid());
        ASSERT_NE(user, nullptr);
        // No caches that would let one mount see an old state of a file the
        // other mount changed; the lock rests on the server's O_EXCL create
        // and rename.
        const std::string options = "port=" + std::to_string(port) + ",IdentityFile=" + (w / "client_key").string()
            + ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,"
              "LogLevel=ERROR,dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0,"
              "direct_io";
        mountA = std::make_unique<SshfsMount>(w / "mountA");
        mountB = std::make_unique<SshfsMount>(w / "mountB");
        mountPeers = std::make_unique<SshfsMount>(w / "mountPeers");
        for (const SshfsMount* mount : { mountA.get(), mountB.get(), mountPeers.get() }) {
            const int result = shell("'" + sshfs + "' -o '" + options + "' " + user->pw_name + "@127.0.0.1:'"
                + exported().string() + "' '" + mount->dir().string() + "'");
            if (result != 0 || !mounted(mount->dir())) {
                SKIP_FOR_WANT_OF("sshfs could not mount the test's export (exit " + std::to_string(result) + ")");
            }
        }
    }

    std::filesystem::path exported() const { return work.path() / "export"; }
    // The book as the server has it, and as each mount shows it.
    std::filesystem::path book() const { return exported() / "book"; }
    std::filesystem::path bookOnA() const { return mountA->dir() / "book"; }
    std::filesystem::path bookOnB() const { return mountB->dir() / "book"; }
    // The copies of the original design go through a mount of their own,
    // as they would from a computer of their own.
    std::filesystem::path bookOnPeersMount() const { return mountPeers->dir() / "book"; }

    // Made after the mounts, which it sees: its mount namespace is a copy.
    static std::unique_ptr<Machine> machine(const std::string& host, int serial, int boot = 1)
    {
        char machineId[33], bootId[37];
        std::snprintf(machineId, sizeof machineId, "%032x", 0xa6e0d0 + serial);
        std::snprintf(bootId, sizeof bootId, "%08x-0000-4000-8000-%012x", boot, 0xb00700 + serial);
        return std::make_unique<Machine>(host, machineId, bootId);
    }

    ScratchDir work { "sshfs" };
    std::unique_ptr<Child> server;
    std::unique_ptr<SshfsMount> mountA;
    std::unique_ptr<SshfsMount> mountB;
    std::unique_ptr<SshfsMount> mountPeers;
};

constexpr Millis Hang { 60000 };

// What the lock file on the server says.
std::string lockFileIn(const std::filesystem::path& dir)
{
    std::ifstream in(dir / WriterLock::FileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Who holds the lock, as its file on the server says. sshfs sends a write
// without waiting for its answer, so the text may reach the server a moment
// after the holder said "held": looked at again for up to ten seconds.
std::optional<LockHolder> holderOfLockIn(const std::filesystem::path& dir)
{
    for (int i = 0; i < 500; ++i) {
        if (auto holder = LockHolder::fromText(lockFileIn(dir))) {
            return holder;
        }
        std::this_thread::sleep_for(Millis(20));
    }
    return std::nullopt;
}

// Files of a break left in the book's directory.
std::vector<std::string> brokenLocksIn(const std::filesystem::path& dir)
{
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(std::string(WriterLock::FileName) + ".", 0) == 0) {
            left.push_back(name);
        }
    }
    return left;
}

// A copy on machine that adds Bruno to the book in dir; the caller reads
// its output.
std::unique_ptr<Child> adder(
    const Machine& machine, const std::filesystem::path& dir, const std::vector<std::string>& timing)
{
    std::vector<std::string> args { "--script", "-", "--tell-passes" };
    args.insert(args.end(), timing.begin(), timing.end());
    auto child = machine.start(driverArgs(dir, args), true);
    child->send("add Bruno\t2\n");
    child->closeInput();
    return child;
}

// A copy on machine that takes the lock of the book in dir and keeps it
// for ms; once it said "held".
std::unique_ptr<Child> holder(const Machine& machine, const std::filesystem::path& dir, long ms)
{
    auto child = machine.start(driverArgs(dir, { "--script", "-" }), true);
    child->send("hold " + std::to_string(ms) + "\n");
    child->closeInput();
    EXPECT_TRUE(child->waitFor("held", Hang)) << child->transcript();
    return child;
}

std::ptrdiff_t firstLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    const auto at = std::find_if(lines.begin(), lines.end(),
        [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
    return at == lines.end() ? -1 : at - lines.begin();
}

void expectBookHoldsAnaAndBruno(const std::filesystem::path& dir)
{
    const BookReport report = checkBook(dir, true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_EQ(report.names, (std::vector<std::string> { "Ana", "Bruno" }));
    EXPECT_TRUE(brokenLocksIn(dir).empty());
}

const std::string AskedBox = "box " + std::string("Agenda em uso") + ": ";

} // namespace

TEST_F(SharedBookOnSshfs, CopiesOnTwoNetworkMountsEachOnAMachineOfItsOwn)
{
    std::vector<std::unique_ptr<Machine>> machines;
    Crowd crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.writerDirs.push_back(i % 2 == 0 ? bookOnA() : bookOnB());
        machines.push_back(machine("escritor" + std::to_string(i), i));
        crowd.writerMachines.push_back(machines.back().get());
    }
    for (int i = 0; i < 4; ++i) {
        crowd.readerDirs.push_back(i % 2 == 0 ? bookOnA() : bookOnB());
        machines.push_back(machine("leitor" + std::to_string(i), 100 + i));
        crowd.readerMachines.push_back(machines.back().get());
    }
    crowd.opsPerWriter = 40;
    for (int i = 0; i < 2; ++i) {
        crowd.peerDirs.push_back(bookOnPeersMount());
        machines.push_back(machine("par" + std::to_string(i), 200 + i));
        crowd.peerMachines.push_back(machines.back().get());
    }
    // FUSE renames over a file that a reader of the same mount holds open in
    // two steps (the old file first goes to .fuse_hidden*, sshfs cannot ask
    // for hard_remove): the copies of a machine keep a replaced file shut
    // while one renames over it, so that a copy of the original design on
    // another computer, which does not look again, never finds a book file
    // missing. Here a mount is a computer: the machines of one mount share
    // its FUSE process and /tmp, and so its gate. A copy of the original
    // design on the same mount as a copy of ours is not such a computer:
    // holding a book file open, it still makes that rename two steps, as
    // its own changes, a delete and then a rename, always are.
    runCrowd(crowd, book());
}

TEST_F(SharedBookOnSshfs, APoweredOffMachinesLockIsBrokenAfterTheStaleAgeAndAQuestion)
{
    runScript(book(), "add Ana\t1\n");
    auto a = machine("maquina-a", 1);
    auto b = machine("maquina-b", 2);
    auto holding = holder(*a, bookOnA(), 600000);
    const auto lock = holderOfLockIn(book());
    ASSERT_TRUE(lock) << lockFileIn(book());
    EXPECT_EQ(lock->host, "maquina-a");
    EXPECT_EQ(lock->machineId, a->machineId());
    EXPECT_EQ(lock->bootId, a->bootId());

    a->powerOff();
    EXPECT_EQ(describeStatus(holding->wait(Hang)), "killed by signal Killed");
    ASSERT_TRUE(std::filesystem::exists(book() / WriterLock::FileName));

    auto adding = adder(*b, bookOnB(), { "--stale-ms", "3000", "--ask-ms", "500" });
    EXPECT_TRUE(adding->readToEnd(Hang)) << adding->transcript();
    EXPECT_EQ(describeStatus(adding->wait(Millis(10000))), "ok");
    const auto& lines = adding->lines();
    const auto waiting = firstLineStartingWith(lines, "waiting");
    const auto asked = firstLineStartingWith(lines, AskedBox);
    const auto acked = firstLineStartingWith(lines, "ack add Bruno");
    ASSERT_GE(waiting, 0) << adding->transcript();
    ASSERT_GE(asked, 0) << adding->transcript();
    ASSERT_GE(acked, 0) << adding->transcript();
    EXPECT_LT(waiting, asked);
    EXPECT_LT(asked, acked);
    // Told as a copy of another computer, which may be released.
    EXPECT_NE(lines[static_cast<std::size_t>(asked)].find("no computador maquina-a"), std::string::npos)
        << lines[static_cast<std::size_t>(asked)];
    EXPECT_TRUE(linesStartingWith(lines, "error ").empty()) << adding->transcript();
    expectBookHoldsAnaAndBruno(book());
    std::cout << "a powered-off machine's lock: broken after " << linesStartingWith(lines, "pass").size()
              << " passes and " << linesStartingWith(lines, AskedBox).size() << " questions\n";
}

TEST_F(SharedBookOnSshfs, ARebootedMachinesLockFromBeforeIsBrokenAtOnce)
{
    runScript(book(), "add Ana\t1\n");
    auto x = machine("maquina-x", 3, 1);
    const std::string bootBefore = x->bootId();
    auto holding = holder(*x, bookOnA(), 600000);
    const auto lock = holderOfLockIn(book());
    ASSERT_TRUE(lock) << lockFileIn(book());
    EXPECT_EQ(lock->host, "maquina-x");
    EXPECT_EQ(lock->bootId, bootBefore);

    holding->kill(SIGKILL);
    EXPECT_EQ(describeStatus(holding->wait(Hang)), "killed by signal Killed");
    x->reboot("00000002-0000-4000-8000-000000b00703");
    ASSERT_TRUE(std::filesystem::exists(book() / WriterLock::FileName));

    // Waiting for the stale age would take a minute: far beyond the bound.
    auto adding = adder(*x, bookOnB(), { "--stale-ms", "60000", "--ask-ms", "60000" });
    EXPECT_TRUE(adding->readToEnd(Millis(30000))) << adding->transcript();
    EXPECT_EQ(describeStatus(adding->wait(Millis(10000))), "ok");
    const auto& lines = adding->lines();
    EXPECT_EQ(linesStartingWith(lines, "ack add Bruno").size(), 1u) << adding->transcript();
    EXPECT_LE(linesStartingWith(lines, "pass").size(), 2u) << adding->transcript();
    EXPECT_TRUE(linesStartingWith(lines, "box ").empty()) << adding->transcript();
    expectBookHoldsAnaAndBruno(book());
    std::cout << "a rebooted machine's own lock: broken after " << linesStartingWith(lines, "pass").size()
              << " passes, " << linesStartingWith(lines, "waiting").size() << " waits\n";
}

TEST_F(SharedBookOnSshfs, ALiveHolderOnAnotherMachineIsNeverBrokenEarly)
{
    runScript(book(), "add Ana\t1\n");
    auto a = machine("maquina-a", 4);
    auto b = machine("maquina-b", 5);
    // The hold ends well before the stale age: its lock never changes, and
    // it must still not be broken.
    auto holding = holder(*a, bookOnA(), 3000);
    auto adding = adder(*b, bookOnB(), { "--stale-ms", "10000", "--ask-ms", "500" });

    // B acknowledges only after A's release began: A says "releasing" before
    // it deletes the lock, so when B's acknowledgement is there, A's line is
    // already in its pipe.
    bool acked = false;
    for (int i = 0; i < 3000 && !acked && !adding->ended(); ++i) {
        adding->poll();
        acked = !linesStartingWith(adding->lines(), "ack add Bruno").empty();
        if (acked) {
            holding->poll();
            EXPECT_FALSE(linesStartingWith(holding->lines(), "releasing").empty())
                << "B went on while A held the lock:\n"
                << adding->transcript();
        } else {
            std::this_thread::sleep_for(Millis(20));
        }
    }
    EXPECT_TRUE(acked) << adding->transcript();
    EXPECT_TRUE(holding->readToEnd(Hang)) << holding->transcript();
    EXPECT_EQ(describeStatus(holding->wait(Millis(10000))), "ok");
    EXPECT_TRUE(adding->readToEnd(Hang)) << adding->transcript();
    EXPECT_EQ(describeStatus(adding->wait(Millis(10000))), "ok");
    EXPECT_FALSE(linesStartingWith(holding->lines(), "released").empty()) << holding->transcript();
    const auto& lines = adding->lines();
    const auto asked = firstLineStartingWith(lines, AskedBox);
    ASSERT_GE(asked, 0) << adding->transcript();
    EXPECT_LT(asked, firstLineStartingWith(lines, "ack add Bruno"));
    expectBookHoldsAnaAndBruno(book());
    std::cout << "a live holder on another machine: waited for through " << linesStartingWith(lines, "pass").size()
              << " passes and " << linesStartingWith(lines, AskedBox).size() << " questions\n";
}

// The holder is kept stopped, not killed: its pid and start time are those
// the lock names, as a process of the new boot might show them. Only the
// boot id then tells a lock from before the reboot from a live one.
TEST_F(SharedBookOnSshfs, OnlyANewBootIdTellsAMachinesLockFromBeforeItsRebootFromALiveOne)
{
    struct Case {
        const char* book;
        bool reboot;
    };
    int serial = 10;
    for (const Case& row : { Case { "rebooted", true }, Case { "same-boot", false } }) {
        SCOPED_TRACE(row.book);
        std::filesystem::create_directories(exported() / row.book);
        runScript(exported() / row.book, "add Ana\t1\n");
        auto x = machine("maquina-x", ++serial, 1);
        auto holding = holder(*x, mountA->dir() / row.book, 600000);
        ASSERT_TRUE(holderOfLockIn(exported() / row.book));
        holding->kill(SIGSTOP);
        if (row.reboot) {
            x->reboot("00000002-0000-4000-8000-0000000000" + std::to_string(serial));
        }

        auto adding = adder(*x, mountB->dir() / row.book, { "--stale-ms", "60000", "--ask-ms", "300" });
        EXPECT_TRUE(adding->readToEnd(Millis(30000))) << adding->transcript();
        EXPECT_EQ(describeStatus(adding->wait(Millis(10000))), "ok");
        const auto& lines = adding->lines();
        if (row.reboot) {
            EXPECT_EQ(linesStartingWith(lines, "ack add Bruno").size(), 1u) << adding->transcript();
            EXPECT_LE(linesStartingWith(lines, "pass").size(), 2u) << adding->transcript();
            EXPECT_TRUE(linesStartingWith(lines, "box ").empty()) << adding->transcript();
            expectBookHoldsAnaAndBruno(exported() / row.book);
        } else {
            // A live holder of this machine: the question offers only to
            // wait or give up, and the driver's No gives up.
            const auto asked = firstLineStartingWith(lines, AskedBox);
            ASSERT_GE(asked, 0) << adding->transcript();
            EXPECT_NE(lines[static_cast<std::size_t>(asked)].find("em execução neste computador"), std::string::npos)
                << lines[static_cast<std::size_t>(asked)];
            EXPECT_EQ(linesStartingWith(lines, "failed add Bruno").size(), 1u) << adding->transcript();
            const auto still = holderOfLockIn(exported() / row.book);
            ASSERT_TRUE(still);
            EXPECT_EQ(still->bootId, x->bootId());
        }
        holding->kill(SIGKILL);
        EXPECT_EQ(describeStatus(holding->wait(Hang)), "killed by signal Killed");
    }
}
