// A file mapped by a load and cut shorter by a program that ignores the
// load's lock: reading the lost pages gives zeros instead of ending the
// program with SIGBUS, and the mapping says it was cut.

#include "CategoryDirectory.h"
#include "CategoryFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(MappedFile, APageCutAwayReadsAsZerosAndIsNoticed) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    QByteArray bytes;
    while (std::size_t(bytes.size()) < 4 * page)
        bytes += "1;1;a;Утюг;m;1;c;1;d\r\n";
    dir.write(5, bytes);

    CategoryFileContent content = readCategoryFile(dir.name(5), 5, {}, true);
    ASSERT_NE(content.mapping, nullptr) << "the file system here cannot map files";
    EXPECT_FALSE(content.mapping->cut());
    ASSERT_EQ(::truncate(QFile::encodeName(dir.name(5)).constData(), off_t(page)), 0);

    const char* data = content.bytes.constData();
    EXPECT_EQ(data[0], '1') << "the page still in the file reads as before";
    EXPECT_EQ(data[3 * page + 5], '\0') << "a page cut away reads as zeros";
    EXPECT_TRUE(content.mapping->cut());
}

// Whether another holder (another open file description, as another
// window's save has) could lock the file exclusively now.
bool lockedByAnother(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool mappedHere(const QString& path) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
}

// The load parses the files from their mappings under their shared locks,
// and lets the locks go as soon as the records are made; the mappings go
// later, off the load's way, but never keep a lock.
TEST(MappedFile, TheLoadsLockLastsTheParseAndNotTheMapping) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    QByteArray bytes;
    while (bytes.size() < (4 << 20))
        bytes += "1;1;Red;Утюг;Bosch;1;1;1;1;\r\n";
    dir.write(0, bytes);

    int reports = 0, lockedReports = 0;
    WorkControl control;
    control.progress = [&](double) {
        ++reports;
        lockedReports += lockedByAnother(dir.name(0)) ? 1 : 0;
        return true;
    };
    const LoadResult loaded = loadCategoryFiles(dir.names(), control);
    EXPECT_EQ(loaded.summary.files[0].records, std::size_t(bytes.count('\n')));
    ASSERT_GT(reports, 0);
    EXPECT_EQ(lockedReports, reports) << "the shared lock was let go before the parse ended";
    EXPECT_FALSE(lockedByAnother(dir.name(0))) << "the lock outlived the load";
    // A worker unmaps it once it gets to it.
    waitForReleasedMappings();
    EXPECT_FALSE(mappedHere(dir.name(0))) << "the file stayed mapped";
}

// What lets the load's mappings go later than its locks: a mapping holds
// the open file description, and with it the lock, until unlocked.
TEST(MappedFile, AMappingKeepsTheLockUntilItIsLetGo) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.write(0, "1;1;Red;Утюг;Bosch;1;1;1;1;\r\n");
    CategoryFileContent content = readCategoryFile(dir.name(0), 0, {}, true);
    ASSERT_NE(content.mapping, nullptr) << "the file system here cannot map files";
    ASSERT_NE(content.file, nullptr);
    const int fd = content.file->get();
    content.file.reset();
    EXPECT_TRUE(lockedByAnother(dir.name(0))) << "the mapping alone holds the lock";
    unlockWholeFile(fd);
    EXPECT_FALSE(lockedByAnother(dir.name(0)));
    EXPECT_TRUE(mappedHere(dir.name(0)));
    EXPECT_EQ(content.bytes.left(2), QByteArray("1;"));
}

TEST(MappedFile, AnotherBusErrorStillEndsTheProgram) {
    // A SIGBUS that no guarded mapping explains is handled as before. The
    // folder is the parent's, so that the child's death leaves none behind.
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.write(5, QByteArray(8192, 'x'));
    EXPECT_DEATH(
        {
            CategoryFileContent content = readCategoryFile(dir.name(5), 5, {}, true);
            (void)content;
            ::raise(SIGBUS);
        },
        "");
}

} // namespace
