// What the import and the export say when they fail, as the kind of the
// failure and its data: the folder, the file, and for a text the table's
// CHECK refused, the category, the field and the record. The catalogue's
// table (tests/messages) checks how each reads.

#include "DatabaseFixture.h"
#include "DatabaseTransfer.h"
#include "SystemError.h"
#include "TemporaryFolder.h"
#include "TextBridge.h"

#include <QDir>
#include <functional>

namespace {

using Kind = DatabaseFailure::Kind;

class TransferFailureTest : public DatabaseTest {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }

    // The failure `transfer` throws, or a failed test.
    static DatabaseFailure failureOf(const std::function<void()>& transfer) {
        try {
            transfer();
        } catch (const DatabaseError& e) {
            return e.failure();
        }
        ADD_FAILURE() << "the transfer did not fail";
        return {};
    }
    long long rows(const std::string& table) {
        return connection().query("SELECT count(*) FROM " + table).integer(0, 0);
    }
};

TEST_F(TransferFailureTest, ATextTheCheckRefusesNamesItsCategoryFieldAndRecord) {
    TemporaryFolder in;
    TemporaryFolder::writeFile(in.filePath(QStringLiteral("Delivery.txt")),
                               "1;1;Белый;Первый;m;1;2;3;4;\r\n"
                               "2;1;Белый;Второй;m;1;2;3;4;\r\n"
                               "3;1;Белый;Тре\rтий;m;1;2;3;4;\r\n");
    const DatabaseFailure failure =
        failureOf([&] { importCategoryFiles(connection(), in.path(), false); });
    EXPECT_EQ(failure.kind, Kind::TextRefused) << technicalText(failure).toStdString();
    EXPECT_EQ(failure.sqlState, "23514");
    EXPECT_EQ(failure.category, 0);
    EXPECT_EQ(failure.field, QStringLiteral("Название"));
    EXPECT_EQ(failure.row, 3u) << "the third record of the file";
    EXPECT_EQ(rows("delivery"), 0);
}

TEST_F(TransferFailureTest, AFolderThatIsNotThereOrHoldsNoFileIsNamed) {
    const TemporaryFolder empty;
    const QString missing = empty.filePath(QStringLiteral("no_such_folder"));
    const DatabaseFailure notThere =
        failureOf([&] { importCategoryFiles(connection(), missing, false); });
    EXPECT_EQ(notThere.kind, Kind::FolderMissing);
    EXPECT_EQ(notThere.path, fullPath(missing));
    const DatabaseFailure nothingIn =
        failureOf([&] { importCategoryFiles(connection(), empty.path(), false); });
    EXPECT_EQ(nothingIn.kind, Kind::NoCategoryFiles);
    EXPECT_EQ(nothingIn.path, fullPath(empty.path()));
    const DatabaseFailure exportNotThere =
        failureOf([&] { exportCategoryFiles(connection(), missing); });
    EXPECT_EQ(exportNotThere.kind, Kind::FolderMissing);
}

TEST_F(TransferFailureTest, AFileTheExportCannotWriteIsNamedWithWhy) {
    const TemporaryFolder out;
    // A folder in the file's place: nothing can be written there.
    ASSERT_TRUE(QDir(out.path()).mkdir(QStringLiteral("Gift.txt")));
    const DatabaseFailure failure =
        failureOf([&] { exportCategoryFiles(connection(), out.path()); });
    EXPECT_EQ(failure.kind, Kind::FileNotWritten) << technicalText(failure).toStdString();
    EXPECT_EQ(failure.path, fullPath(out.filePath(QStringLiteral("Gift.txt"))));
    EXPECT_FALSE(failure.reason.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out.filePath(QStringLiteral("Delivery.txt"))))
        << "no file is written unless all six are";
}

TEST_F(TransferFailureTest, AFileImportedBeforeNamesWhenAndWho) {
    TemporaryFolder in;
    TemporaryFolder::writeFile(in.filePath(QStringLiteral("Util.txt")),
                               "10;1;Серый;Утюг;Tefal;3;Сгорел;0;2\r\n");
    importCategoryFiles(connection(), in.path(), false);
    const DatabaseFailure failure =
        failureOf([&] { importCategoryFiles(connection(), in.path(), false); });
    EXPECT_EQ(failure.kind, Kind::ImportedBefore);
    EXPECT_EQ(failure.path, fullPath(in.filePath(QStringLiteral("Util.txt"))));
    EXPECT_EQ(failure.who, QStringLiteral("postgres"));
    EXPECT_FALSE(failure.when.isEmpty());
    EXPECT_EQ(rows("util"), 1);
}

} // namespace
