// The lock between programs: flock on a lock file, against a second open in
// this process, another process, and another user's process.
#include "platform/file_lock.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(platform::LockState)

namespace {

constexpr uid_t NOBODY = 65534;

// A process that takes the lock (as user nobody when asked and possible),
// tells the state it got, and holds the lock until release().
class LockingProcess {
public:
    LockingProcess(const std::string& path, bool asNobody)
    {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            qFatal("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (asNobody && ::setuid(NOBODY) != 0)
                ::_exit(2);
            platform::LockAttempt attempt = platform::lock_file(path);
            const char state = static_cast<char>(attempt.state);
            char go;
            if (::write(fromChild[1], &state, 1) != 1 || ::read(toChild[0], &go, 1) < 0)
                ::_exit(3);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
    }

    ~LockingProcess() { release(); }

    // The state the process got; it holds a Held lock until release().
    platform::LockState state()
    {
        char state = -1;
        if (::read(fromChild_, &state, 1) != 1)
            return platform::LockState(-1);
        return static_cast<platform::LockState>(state);
    }

    // Lets the process end and waits for it; its lock ends with it.
    void release()
    {
        if (pid_ <= 0)
            return;
        ::close(toChild_);
        ::close(fromChild_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace

class FileLockTest : public QObject {
    Q_OBJECT

private:
    // In the system's temporary folder, which every user can reach.
    QTemporaryDir dir_;
    QString work_;
    int files_ = 0;

    // A new lock file path for each test step.
    std::string freshPath() { return (work_ + QString("/lock-%1").arg(files_++)).toStdString(); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        work_ = dir_.path();
        // Like /run/lock: every user may create files in it.
        QCOMPARE(::chmod(QFile::encodeName(work_).constData(), 01777), 0);
    }

    // Two independent opens of the lock file, as two programs have.
    void secondOpenWaitsForTheFirst()
    {
        const std::string path = freshPath();
        platform::LockAttempt first = platform::lock_file(path);
        QCOMPARE(first.state, platform::LockState::Held);
        platform::LockAttempt second = platform::lock_file(path);
        QCOMPARE(second.state, platform::LockState::InUse);
        QVERIFY(!second.lock);
        first.lock.reset();
        QCOMPARE(platform::lock_file(path).state, platform::LockState::Held);
    }

    void otherProcessHoldsTheLock_data()
    {
        QTest::addColumn<bool>("asOtherUser");
        QTest::addColumn<bool>("otherCreatesTheFile");
        QTest::newRow("same user") << false << false;
        QTest::newRow("another user, file made by this one") << true << false;
        QTest::newRow("another user, file made by that one") << true << true;
    }

    // Whoever takes the lock first keeps the other off until it ends.
    void otherProcessHoldsTheLock()
    {
        QFETCH(bool, asOtherUser);
        QFETCH(bool, otherCreatesTheFile);
        if (asOtherUser && ::geteuid() != 0)
            QSKIP("needs root to play another user");
        const std::string path = freshPath();

        if (!otherCreatesTheFile) {
            platform::LockAttempt mine = platform::lock_file(path);
            QCOMPARE(mine.state, platform::LockState::Held);
            LockingProcess other(path, asOtherUser);
            QCOMPARE(other.state(), platform::LockState::InUse);
        }

        LockingProcess other(path, asOtherUser);
        QCOMPARE(other.state(), platform::LockState::Held);
        QCOMPARE(platform::lock_file(path).state, platform::LockState::InUse);
        other.release();
        QCOMPARE(platform::lock_file(path).state, platform::LockState::Held);
    }

    // A new lock file can be opened by every user whatever the umask.
    void newLockFileIsOpenToEveryUser()
    {
        const std::string path = freshPath();
        const mode_t saved = ::umask(077);
        platform::LockAttempt attempt = platform::lock_file(path);
        ::umask(saved);
        QCOMPARE(attempt.state, platform::LockState::Held);
        struct stat info = {};
        QCOMPARE(::stat(path.c_str(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0644));
    }

    void onlyARegularFileIsALockFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("folder") << "folder";
        QTest::newRow("FIFO") << "fifo";  // would block an ordinary open
    }

    void onlyARegularFileIsALockFile()
    {
        QFETCH(QString, kind);
        const std::string path = freshPath();
        if (kind == "link") {
            const std::string target = freshPath();
            QCOMPARE(::symlink(target.c_str(), path.c_str()), 0);
        } else if (kind == "folder") {
            QCOMPARE(::mkdir(path.c_str(), 0777), 0);
        } else {
            QCOMPARE(::mkfifo(path.c_str(), 0666), 0);
        }
        platform::LockAttempt attempt = platform::lock_file(path);
        QCOMPARE(attempt.state, platform::LockState::Unavailable);
        QVERIFY(!attempt.lock);
        QVERIFY2(attempt.error.rfind(path + ": ", 0) == 0, attempt.error.c_str());
    }

    void missingFolderIsUnavailable()
    {
        const std::string path = (work_ + "/no-such-folder/lock").toStdString();
        platform::LockAttempt attempt = platform::lock_file(path);
        QCOMPARE(attempt.state, platform::LockState::Unavailable);
        QCOMPARE(QString::fromStdString(attempt.error), QString::fromStdString(path) + ": No such file or directory");
    }
};

QTEST_GUILESS_MAIN(FileLockTest)
#include "test_file_lock.moc"
