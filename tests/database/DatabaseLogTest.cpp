/*
 * Loads from a server that cannot be reached, with the password written in three connection string
 * forms, and examines what Qt's logging received. Each case swaps in its own message handler for
 * the load, then searches the collected lines for the host and the password.
 */
#include "DatabaseStore.h"
#include "Objects.h"

#include <QLoggingCategory>
#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// Qt takes the message handler as a plain function pointer, so its lambda cannot capture the
// test's list and reaches it through this pointer. It must be set before the handler is installed
// and cleared only after the previous one is back.
QStringList* captured = nullptr;

struct PasswordCase {
    const char* name;
    std::string conninfo;
};

// GoogleTest prints a failing case's parameter through this, so its output shows the name and not
// the connection string.
void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.name; }

class DatabaseLog : public ::testing::TestWithParam<PasswordCase> {};

// A server that is not there: the connection fails at once, and its
// failure is logged with the server's name.
TEST_P(DatabaseLog, NamesTheServerButNeverItsPassword) {
    QStringList lines;
    captured = &lines;
    QLoggingCategory::setFilterRules(QStringLiteral("records.*.info=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& m) {
            captured->append(QString::fromUtf8(context.category) + u' ' + m);
        });
    {
        // The block destroys the store while the handler is still installed, so messages from its
        // destructor are checked too.
        DatabaseStore database(GetParam().conninfo);
        Objects store;
        EXPECT_ANY_THROW(database.load(store));
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    captured = nullptr;

    const QString all = lines.join(u'\n');
    // Category and text are joined by a space, so this matches text beginning "connection to "
    // under records.database.
    ASSERT_EQ(lines.filter(QStringLiteral("records.database connection to ")).size(), 1)
        << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("records-log-test"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Sekret-42"))) << all.toStdString();
}

// libpq reads a host starting with a slash as a Unix socket directory, so no case needs a network.
INSTANTIATE_TEST_SUITE_P(
    ConnectionStrings, DatabaseLog,
    ::testing::Values(
        PasswordCase{"KeyValue",
                     "host=/nonexistent/records-log-test dbname=shop password=Sekret-42"},
        PasswordCase{"QuotedKeyValue",
                     "password='Sekret-42 x' host=/nonexistent/records-log-test dbname=shop"},
        PasswordCase{"Address",
                     "postgresql://kassa:Sekret-42@/shop?host=/nonexistent/records-log-test"}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
