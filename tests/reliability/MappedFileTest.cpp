// A file mapped by a load and cut shorter by a program that ignores the
// load's lock: reading the lost pages gives zeros instead of ending the
// program with SIGBUS, and the mapping says it was cut.

#include "CategoryDirectory.h"
#include "CategoryFiles.h"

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

TEST(MappedFile, AnotherBusErrorStillEndsTheProgram) {
    // A SIGBUS that no guarded mapping explains is handled as before.
    EXPECT_DEATH(
        {
            CategoryDirectory dir;
            dir.write(5, QByteArray(8192, 'x'));
            CategoryFileContent content = readCategoryFile(dir.name(5), 5, {}, true);
            (void)content;
            ::raise(SIGBUS);
        },
        "");
}

} // namespace
