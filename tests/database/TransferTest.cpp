// The six category files into the database and back, run as an
// administrator runs them: the program's command line without a window.

#include "DatabaseFixture.h"
#include "TemporaryFolder.h"
#include "Windows1251.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};

ProgramRun runProgram(const QStringList& arguments, const QString& passwordFile = QString()) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!passwordFile.isEmpty())
        env.insert(QStringLiteral("PGPASSFILE"), passwordFile);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(PROGRAM_PATH), arguments);
    EXPECT_TRUE(program.waitForFinished(60000));
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

// Lines as the program writes them, with texts that a careless statement
// or COPY would break: quotes, backslashes, tabs, an injection, Cyrillic,
// the integers' extremes.
const char* const canonical[CategoryCount] = {
    ("100;2;Белый;Холодильник \"Атлант\";x' OR '1'='1;7;50;300;2;\r\n"
     "-5;0;a\\b\tc\\t;;O'Brien;0;0;0;-2147483648;\r\n"),
    "2147483647;1;\\N;\\.;Bosch;3;4;5;\r\n",
    "1;2;3;4;5;6;7;8;9;Скидка 10%, \"весна\";\r\n",
    "",
    "10;1;Серый;Утюг;Tefal;3;Сгорел\\тэн;0;2\r\n",
    "20;1;Чёрный;Пылесос;LG;2;\"Не включается\";5;'сложно' \\\\\r\n",
};

QString fileName(int k) {
    return visitCategory(k, []<class Leaf>(std::type_identity<Leaf>) {
        return QString::fromUtf8(CategoryTraits<Leaf>::fileName);
    });
}

class TransferTest : public DatabaseTest {
protected:
    void writeFiles(const TemporaryFolder& folder, const std::array<QByteArray, 6>& files) {
        for (int k = 0; k < CategoryCount; ++k)
            TemporaryFolder::writeFile(folder.filePath(fileName(k)), files[std::size_t(k)]);
    }
    std::array<QByteArray, 6> canonicalFiles() const {
        std::array<QByteArray, 6> files;
        for (int k = 0; k < CategoryCount; ++k)
            files[std::size_t(k)] = QByteArray(canonical[k]);
        return files;
    }
    ProgramRun import(const TemporaryFolder& folder, bool again = false) {
        QStringList arguments{QStringLiteral("--database"), QString::fromStdString(conninfo_),
                              QStringLiteral("--import"), folder.path()};
        if (again)
            arguments << QStringLiteral("--import-again");
        return runProgram(arguments);
    }
    ProgramRun exportTo(const TemporaryFolder& folder) {
        return runProgram({QStringLiteral("--database"), QString::fromStdString(conninfo_),
                           QStringLiteral("--export"), folder.path()});
    }
    long long rows(const std::string& table) {
        return connection().query("SELECT count(*) FROM " + table).integer(0, 0);
    }
};

TEST_F(TransferTest, FilesComeBackFromTheDatabaseByteForByte) {
    TemporaryFolder in, out;
    writeFiles(in, canonicalFiles());
    const ProgramRun imported = import(in);
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.contains(QStringLiteral("Импортировано записей: 6")))
        << imported.out.toStdString();
    const PgResult injected = connection().query("SELECT mark, color FROM delivery ORDER BY id");
    EXPECT_EQ(injected.value(0, 0), "x' OR '1'='1");
    EXPECT_EQ(injected.value(1, 0), "O'Brien");
    EXPECT_EQ(injected.value(1, 1), "a\\b\tc\\t");

    const ProgramRun exported = exportTo(out);
    ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(TemporaryFolder::readFile(out.filePath(fileName(k))).toStdString(),
                  std::string(canonical[k]))
            << fileName(k).toStdString();
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Hidden | QDir::Files).size() == CategoryCount)
        << "a temporary file was left behind";
}

TEST_F(TransferTest, Windows1251AndUtf16FilesComeBackAsTheUtf8ThatTheProgramWrites) {
    TemporaryFolder in, out;
    std::array<QByteArray, 6> files = canonicalFiles();
    files[4] = inWindows1251(QString::fromUtf8(canonical[4]));
    ASSERT_NE(files[4], QByteArray(canonical[4]));
    const QString repair = QString::fromUtf8(canonical[5]);
    files[5] = QByteArray("\xFF\xFE") +
               QByteArray(reinterpret_cast<const char*>(repair.utf16()), repair.size() * 2);
    const QString delivery = QString::fromUtf8(canonical[0]);
    files[0] = QByteArray("\xFE\xFF");
    for (QChar c : delivery) {
        files[0] += char(c.unicode() >> 8);
        files[0] += char(c.unicode() & 0xFF);
    }
    writeFiles(in, files);
    const ProgramRun imported = import(in);
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    ASSERT_EQ(exportTo(out).exitCode, 0);
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(TemporaryFolder::readFile(out.filePath(fileName(k))).toStdString(),
                  std::string(canonical[k]))
            << fileName(k).toStdString();
}

TEST_F(TransferTest, AFileImportedBeforeIsRefusedUnlessAskedAgain) {
    TemporaryFolder in;
    writeFiles(in, canonicalFiles());
    ASSERT_EQ(import(in).exitCode, 0);
    ASSERT_EQ(rows("delivery"), 2);
    const ProgramRun refused = import(in);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("уже импортирован")))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--import-again")))
        << refused.err.toStdString();
    EXPECT_EQ(rows("delivery"), 2);
    EXPECT_EQ(rows("repair"), 1);

    const ProgramRun again = import(in, true);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(rows("delivery"), 4);
    EXPECT_EQ(rows("repair"), 2);
}

TEST_F(TransferTest, AnImportThatFailsAnywhereAddsNothing) {
    TemporaryFolder in;
    std::array<QByteArray, 6> files = canonicalFiles();
    // A carriage return inside a line: the file's line reads, but the
    // text could not be written back as one line.
    files[5] = "20;1;Чёрный;Пыле\rсос;LG;2;x;5;y\r\n";
    writeFiles(in, files);
    const ProgramRun failed = import(in);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("переносы строк"))) << failed.err.toStdString();
    EXPECT_EQ(rows("delivery"), 0);
    EXPECT_EQ(rows("imports"), 0);
}

TEST_F(TransferTest, ExportWritesEmptyFilesForAnEmptyDatabaseAndReplacesOldOnes) {
    TemporaryFolder out;
    TemporaryFolder::writeFile(out.filePath(QStringLiteral("Gift.txt")), "old;line;\r\n");
    const ProgramRun exported = exportTo(out);
    ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(TemporaryFolder::readFile(out.filePath(fileName(k))), QByteArray());
}

TEST_F(TransferTest, RemovedRecordsAreNotExported) {
    TemporaryFolder in, out;
    writeFiles(in, canonicalFiles());
    ASSERT_EQ(import(in).exitCode, 0);
    connection().run("UPDATE delivery SET deleted = true WHERE cost = 100");
    ASSERT_EQ(exportTo(out).exitCode, 0);
    const std::string delivery = canonical[0];
    EXPECT_EQ(TemporaryFolder::readFile(out.filePath(QStringLiteral("Delivery.txt"))).toStdString(),
              delivery.substr(delivery.find("\r\n") + 2));
}

TEST(DatabaseCommandLine, AServerThatIsDownGivesItsMessageAndExitCodeOne) {
    QTemporaryDir nowhere;
    const QString conninfo = QStringLiteral("host=%1 dbname=shop user=kassa2").arg(nowhere.path());
    for (const QString& run : {QStringLiteral("--create-schema"), QStringLiteral("--export")}) {
        QStringList arguments{QStringLiteral("--database"), conninfo, run};
        if (run == QStringLiteral("--export"))
            arguments << nowhere.path();
        const ProgramRun down = runProgram(arguments);
        EXPECT_EQ(down.exitCode, 1);
        EXPECT_TRUE(down.err.contains(QStringLiteral("Не удалось подключиться к базе данных")))
            << down.err.toStdString();
        EXPECT_TRUE(down.err.contains(QStringLiteral("сервер запущен"))) << down.err.toStdString();
    }
}

TEST(DatabaseCommandLine, APasswordFileOthersMayReadIsNamedWithWhatToDo) {
    REQUIRE_POSTGRES();
    PostgresCluster& cluster = PostgresCluster::instance();
    cluster.requirePassword("kassa_pgpass", "s3cr3t");
    TemporaryFolder home;
    const QString file = home.filePath(QStringLiteral("pgpass"));
    TemporaryFolder::writeFile(file, "*:*:*:kassa_pgpass:s3cr3t\n");
    const QStringList arguments{
        QStringLiteral("--database"),
        QString::fromStdString(cluster.conninfo("postgres", "kassa_pgpass")),
        QStringLiteral("--create-schema")};
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
    const ProgramRun refused = runProgram(arguments, file);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("могут читать группа или другие")))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("chmod 600 ") + file))
        << refused.err.toStdString();

    // The same file with its owner's mode alone lets the role in (and on
    // to a refusal of its own: it may not create tables there).
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    const ProgramRun in = runProgram(arguments, file);
    EXPECT_FALSE(in.err.contains(QStringLiteral("Не удалось подключиться")))
        << in.err.toStdString();
    EXPECT_FALSE((in.out + in.err).contains(QStringLiteral("s3cr3t")));
}

TEST(DatabaseCommandLine, AskingForADatabaseRunWithoutADatabaseIsAMistake) {
    const ProgramRun wrong = runProgram({QStringLiteral("--create-schema")});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("--database"))) << wrong.err.toStdString();
}

TEST_F(TransferTest, APasswordInTheConnectionStringIsUsedOnceAndNeverShown) {
    const ProgramRun run =
        runProgram({QStringLiteral("--database"),
                    QString::fromStdString(conninfo_) + QStringLiteral(" password=s3cr3t"),
                    QStringLiteral("--create-schema")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral(".pgpass"))) << run.err.toStdString();
    EXPECT_FALSE((run.out + run.err).contains(QStringLiteral("s3cr3t")));

    for (const std::string& given :
         {std::string("host=server1 dbname=shop password=s3cr3t user=kassa2"),
          std::string("postgresql://kassa2:s3cr3t@server1/shop")}) {
        const ConnectionString split = splitConnectionString(given);
        EXPECT_EQ(split.password, "s3cr3t") << given;
        EXPECT_EQ(split.shown.find("s3cr3t"), std::string::npos) << split.shown;
        EXPECT_NE(split.shown.find("user='kassa2'"), std::string::npos) << split.shown;
        EXPECT_NE(split.shown.find("host='server1'"), std::string::npos) << split.shown;
    }
    try {
        splitConnectionString("host='unclosed password=s3cr3t");
        FAIL() << "a broken string was taken";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
    }
}

} // namespace
