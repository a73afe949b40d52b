// The user's dump and save files on a real folder: what writing over a
// target leaves behind, and which files may be read as a save to write.
#include "../platform/file_size_limit.h"
#include "../platform/ordinary_user.h"
#include "device/device.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace {

// What sits at the path before write_data_file runs; each case is set up in writingOverATarget.
enum Target {
    NewFile,
    ExistingFile,
    AbsoluteLink,
    RelativeLinkIntoFolder,
    LinkChain,
    DanglingLink,
    LinkLoop,
    Folder,
    Fifo,
    ReadOnlyFile,
    MissingFolder,
};

// Content placed in targets beforehand; after a refused write it must still be there, unchanged.
const QByteArray OLD_CONTENT = "the user's old save";

// Deterministic bytes (i*37+11) mod 256: byte 0 is 11, byte 1 is 48, byte 7 is 270 mod 256 = 14,
// so a misplaced block shows up in a comparison.
std::vector<uint8_t> new_content(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 37 + 11);
    return bytes;
}

QByteArray as_bytes(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    // Gives an empty array when the file cannot be opened, which covers missing targets.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the old content, then sets the exact mode with chmod after closing, so the current umask
// cannot change it; any failure returns false so the caller's QVERIFY stops the row.
bool write_old(const QString& path, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(OLD_CONTENT) != OLD_CONTENT.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// stat follows links, so this is the mode of the file a link reaches; masking with 07777 keeps
// permission and special bits and drops the file type, and 0 means stat failed.
mode_t mode_of(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// lstat does not follow the link, so this tells whether the path itself is still a link.
bool is_link(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The target is stored as given, so a relative target resolves against the folder holding the
// link.
bool make_link(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// umask can only be read by setting it, so 022 is set briefly and the previous mask put back and
// returned.
mode_t current_umask()
{
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Every entry under dir, sub-folders included, relative to dir.
QStringList entries(const QString& dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Sorted relative paths, so two snapshots of the same tree compare equal regardless of
    // directory order.
    while (it.hasNext())
        names << QDir(dir).relativeFilePath(it.next());
    names.sort();
    return names;
}


}  // namespace

// Lets Target be used as a QTest data column.
Q_DECLARE_METATYPE(Target)

class UserFilesTest : public QObject {
    Q_OBJECT

private slots:
    // Rows with old_mode 0 have no earlier file; room 4096 lets a file grow only to 4096 bytes
    // while 64 KiB are written, so those writes must fail and keep the old file.
    void writingOverATarget_data()
    {
        QTest::addColumn<Target>("target");
        QTest::addColumn<QString>("name");   // of the path passed in
        QTest::addColumn<int>("old_mode");   // of the file the path reaches, if any
        QTest::addColumn<long>("room");      // bytes a file may grow to, -1: no limit
        QTest::addColumn<bool>("written");
        const QString save = "game.sav";
        const QString ascii241(241, QChar('a'));
        const QString ascii255(255, QChar('b'));
        // In UTF-8, 85 three-byte characters come to 255 bytes.
        const QString euro255 = QString(85, QChar(0x20AC));  // 85 characters of 3 bytes
        // 127 two-byte characters plus one ASCII byte come to 254 + 1 = 255 bytes.
        const QString mixed255 = QString(127, QChar(0xE9)) + "x";  // 2-byte characters, then one byte
        QTest::newRow("new file") << NewFile << save << 0 << -1L << true;
        QTest::newRow("existing file") << ExistingFile << save << 0644 << -1L << true;
        QTest::newRow("private save keeps 0600") << ExistingFile << save << 0600 << -1L << true;
        QTest::newRow("group save keeps 0660") << ExistingFile << save << 0660 << -1L << true;
        QTest::newRow("name of 241 bytes") << ExistingFile << ascii241 << 0644 << -1L << true;
        QTest::newRow("name of 255 bytes") << ExistingFile << ascii255 << 0644 << -1L << true;
        QTest::newRow("new file, name of 255 bytes") << NewFile << ascii255 << 0 << -1L << true;
        QTest::newRow("255 bytes of 3-byte characters") << ExistingFile << euro255 << 0644 << -1L << true;
        QTest::newRow("255 bytes of 2-byte characters") << ExistingFile << mixed255 << 0644 << -1L << true;
        QTest::newRow("absolute link, private target") << AbsoluteLink << save << 0600 << -1L << true;
        QTest::newRow("relative link into a folder") << RelativeLinkIntoFolder << save << 0640 << -1L << true;
        QTest::newRow("chain of two links") << LinkChain << save << 0644 << -1L << true;
        // The link's target does not exist, yet the write succeeds: it creates the target through
        // the link.
        QTest::newRow("dangling link") << DanglingLink << save << 0 << -1L << true;
        // A loop of two links cannot be resolved, so the write is refused.
        QTest::newRow("link loop") << LinkLoop << save << 0 << -1L << false;
        QTest::newRow("folder") << Folder << save << 0 << -1L << false;
        QTest::newRow("FIFO") << Fifo << save << 0 << -1L << false;
        // Written as an ordinary user, the 0444 file is refused and keeps its old content and
        // mode.
        QTest::newRow("read-only file") << ReadOnlyFile << save << 0444 << -1L << false;
        QTest::newRow("missing folder") << MissingFolder << save << 0 << -1L << false;
        QTest::newRow("write cut short") << ExistingFile << save << 0600 << 4096L << false;
        QTest::newRow("write cut short, name of 255 bytes") << ExistingFile << ascii255 << 0644 << 4096L << false;
        QTest::newRow("write cut short through a link") << AbsoluteLink << save << 0644 << 4096L << false;
    }

    void writingOverATarget()
    {
        QFETCH(Target, target);
        QFETCH(QString, name);
        QFETCH(int, old_mode);
        QFETCH(long, room);
        QFETCH(bool, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        const QString path = root + "/" + name;
        // Starts as the path passed in; link and missing-folder cases point it at the file the
        // write would really land in.
        QString reached = path;  // the file that the write lands in
        switch (target) {
        case NewFile:
            break;
        case ExistingFile:
            QVERIFY(write_old(path, mode_t(old_mode)));
            break;
        case AbsoluteLink:
            reached = root + "/saves/real.sav";
            QVERIFY(QDir().mkpath(root + "/saves"));
            QVERIFY(write_old(reached, mode_t(old_mode)));
            QVERIFY(make_link(reached, path));
            break;
        case RelativeLinkIntoFolder:
            reached = root + "/saves/real.sav";
            QVERIFY(QDir().mkpath(root + "/saves"));
            QVERIFY(write_old(reached, mode_t(old_mode)));
            // Resolves against root, the folder of the link, to saves/real.sav.
            QVERIFY(make_link("saves/real.sav", path));
            break;
        case LinkChain:
            reached = root + "/saves/real.sav";
            QVERIFY(QDir().mkpath(root + "/saves"));
            QVERIFY(write_old(reached, mode_t(old_mode)));
            // The middle link sits in saves, so "real.sav" names saves/real.sav, and the passed
            // path goes through two links to reach it.
            QVERIFY(make_link("real.sav", root + "/saves/middle.sav"));
            QVERIFY(make_link("saves/middle.sav", path));
            break;
        case DanglingLink:
            reached = root + "/saves/real.sav";
            QVERIFY(QDir().mkpath(root + "/saves"));
            // saves exists but real.sav does not, so the link dangles until the write creates its
            // target.
            QVERIFY(make_link(reached, path));
            break;
        case LinkLoop:
            // Each link names the other, both relative to root, so following either never ends.
            QVERIFY(make_link("other.sav", path));
            QVERIFY(make_link(name, root + "/other.sav"));
            break;
        case Folder:
            // The folder has an entry inside, later checked to be still there.
            QVERIFY(QDir().mkpath(path + "/inside"));
            break;
        case Fifo:
            // A FIFO at the path must be refused, not opened and written.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
            break;
        case ReadOnlyFile:
            QVERIFY(write_old(path, mode_t(old_mode)));
            // The folder itself would let anyone replace the file.
            QCOMPARE(::chmod(QFile::encodeName(root).constData(), 0777), 0);
            break;
        case MissingFolder:
            // The absent folder is never created, and the path inside it is what gets passed.
            reached = root + "/absent/" + name;
            break;
        }
        const QString passed = target == MissingFolder ? reached : path;
        // Snapshot after setup, so only what write_data_file adds or removes shows up later.
        const QStringList before = entries(root);
        // Read now for the expected mode of a newly created file.
        const mode_t umask_now = current_umask();

        // 64 KiB, far more than the 4096-byte room of the cut-short rows.
        const std::vector<uint8_t> data = new_content(64 * 1024);
        int n = -1;
        {
            // The OrdinaryUser exists only for the read-only row, and both it and the size limit
            // are destroyed when this block ends, before the checks run.
            std::unique_ptr<OrdinaryUser> user(target == ReadOnlyFile ? new OrdinaryUser : nullptr);
            std::unique_ptr<FileSizeLimit> limit(room >= 0 ? new FileSizeLimit(rlim_t(room)) : nullptr);
            // Returns the number of bytes written, or 0 when the write was refused or failed.
            n = write_data_file(QFile::encodeName(passed).toStdString(), data.data(), unsigned(data.size()));
        }

        QCOMPARE(n, written ? int(data.size()) : 0);
        QStringList after = entries(root);
        // When the write created the reached file, that one new entry is dropped from the
        // comparison; anything else new, such as a leftover temporary file, makes the trees
        // differ.
        if (written && !before.contains(QDir(root).relativeFilePath(reached)))
            after.removeOne(QDir(root).relativeFilePath(reached));
        QCOMPARE(after, before);  // no temporary file, nothing else created
        // old_mode 0 marks the rows where nothing existed before.
        const bool had_old = old_mode != 0;
        if (written) {
            QCOMPARE(read_all(reached), as_bytes(data));
            // An old file keeps its mode; a new one gets 0666 less the umask, e.g. umask 022 gives
            // 0644.
            QCOMPARE(int(mode_of(reached)), had_old ? old_mode : int(0666 & ~umask_now));
        } else if (had_old) {
            QCOMPARE(read_all(reached), OLD_CONTENT);
            QCOMPARE(int(mode_of(reached)), old_mode);
        }
        // Writing through a link changes the file it reaches and leaves the link itself in place.
        if (target == AbsoluteLink || target == RelativeLinkIntoFolder || target == LinkChain ||
            target == DanglingLink)
            QVERIFY(is_link(path));
        if (target == Folder)
            QVERIFY(QFileInfo(path + "/inside").isDir());
        if (target == Fifo) {
            struct stat info;
            QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
        }
    }

    // A save to be written to the cartridge is read from a regular file
    // only; anything else is refused at once instead of blocking or
    // delivering endless bytes.
    void saveFileMustBeRegular_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("expected");
        // The file holds 19 old bytes plus 1024 appended, 1043 in all, so a 512-byte read fills
        // the buffer.
        QTest::newRow("regular file") << "file" << 512;
        QTest::newRow("link to a regular file") << "link to file" << 512;
        QTest::newRow("FIFO without a writer") << "fifo" << 0;
        QTest::newRow("link to a FIFO") << "link to fifo" << 0;
        QTest::newRow("character device") << "device" << 0;
        QTest::newRow("folder") << "folder" << 0;
        QTest::newRow("missing file") << "missing" << 0;
    }

    void saveFileMustBeRegular()
    {
        QFETCH(QString, kind);
        QFETCH(int, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.path() + "/real.sav";
        const QString fifo = dir.path() + "/pipe.sav";
        QVERIFY(write_old(file, 0644));
        QFile grow(file);
        // Grows the file past the 512-byte buffer so a regular file can fill it.
        QVERIFY(grow.open(QIODevice::Append) && grow.write(QByteArray(1024, 'x')) == 1024);
        grow.close();
        // No writer ever opens this FIFO, so a blocking open or read on it would wait forever.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        // Defaults to a path named after the kind; for "missing" nothing is created there.
        QString path = dir.path() + "/" + kind;
        if (kind == "file")
            path = file;
        else if (kind == "link to file")
            QVERIFY(make_link(file, path));
        else if (kind == "fifo")
            path = fifo;
        else if (kind == "link to fifo")
            QVERIFY(make_link(fifo, path));
        else if (kind == "device")
            path = "/dev/zero";
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));

        // Pre-filled with 0xEE so a refused read can be shown to have written nothing.
        std::vector<uint8_t> buf(512, 0xEE);
        // Runs on its own thread so a read that blocks can be noticed and released instead of
        // hanging the whole test run.
        std::future<int> read = std::async(std::launch::async, [&] {
            return read_data_file(QFile::encodeName(path).toStdString(), buf.data(), 512, 0);
        });
        // Ten seconds without a result is taken as a read blocked on the FIFO.
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Free the blocked read before failing.
            int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            // Waits for the thread so it no longer uses buf and path when the test leaves.
            read.wait();
            QFAIL("the read waited for data");
        }
        QCOMPARE(read.get(), expected);
        // A refused read must leave every byte of the buffer untouched.
        if (expected == 0)
            QVERIFY(buf == std::vector<uint8_t>(512, 0xEE));
    }
};

QTEST_GUILESS_MAIN(UserFilesTest)
#include "test_user_files.moc"
