// A load that cannot get the memory or the threads it needs fails through
// the failure dialog and leaves the window usable: a real process under an
// address-space limit loads category files far larger than its margin.
#include "FailureMessages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <new>
#include <system_error>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

TEST(OutOfMemory, ALoadBeyondTheAddressSpaceFailsWithTheDialogAndChangesNothing) {
    if (underAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so an "
                        "address-space limit cannot be set under it";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // About 380 MB of lines: they fit the margin below, the records made of
    // them do not, so the load fails in the middle.
    QByteArray block;
    for (int i = 0; i < 10000; ++i)
        block +=
            QByteArray::number(i) + ";1;Белый;Холодильник двухкамерный;Атлант;101;1500;990;2;\r\n";
    {
        QFile delivery(dir.filePath("Delivery.txt"));
        ASSERT_TRUE(delivery.open(QIODevice::WriteOnly));
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(delivery.write(block), block.size());
    }
    for (const char* name :
         {"NotDelivery.txt", "Discount.txt", "Gift.txt", "Util.txt", "Repair.txt"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_STATE_HOME", dir.filePath("state"));
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QStringLiteral(MEMORY_LIMITED_WINDOW_PATH), {dir.path(), "700"});
    ASSERT_TRUE(window.waitForStarted(10000));
    const bool ended = window.waitForFinished(90000);
    if (!ended)
        window.kill();
    const QString out = QString::fromUtf8(window.readAll());
    ASSERT_TRUE(ended) << "the window hung:\n" << out.toStdString();
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(window.exitCode(), 0) << out.toStdString();
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << out.toStdString();
    EXPECT_EQ(lines[0], "limited");
    // Out of memory or of threads, as the catalogue words them.
    const QString memory = messages::failureText(std::bad_alloc());
    const QString threads = messages::failureText(
        std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
    EXPECT_TRUE(lines[1] == "failure: " + memory || lines[1] == "failure: " + threads)
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "loaded records: 0") << "nothing of the failed load stays";
    EXPECT_EQ(lines[3], "pending: 1 of 1");
    EXPECT_EQ(lines[4], "pending after save: 0");
    QFile gift(dir.filePath("Gift.txt"));
    ASSERT_TRUE(gift.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(gift.readAll()),
              "9990;4;Красный;Чайник до загрузки;Bosch;2;1;77;300;Кружка;\r\n"
              "9990;4;Красный;Чайник после загрузки;Bosch;2;1;77;300;Кружка;\r\n");
}

} // namespace
