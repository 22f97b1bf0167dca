#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// What the operator chose in the dialog: the connection string without a
// password, and the password for this run alone (typed in its field, or
// taken out of the string).
struct ChosenConnection {
    std::string conninfo;
    std::string password;
    bool passwordInString = false; // the string held one: it is not kept
};

// «Подключение к базе данных»: a libpq connection string («service=shop»,
// «host=server1 dbname=shop user=kassa2»), a password field for this run
// only, «Проверить», which connects off the window's thread and says what
// it found (the database, or what to do), and «Подключиться».
class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConnectionDialog(const QString& conninfo, QWidget* parent = nullptr);
    ~ConnectionDialog() override;

    // What the fields hold now; throws DatabaseError for a string libpq
    // cannot read.
    ChosenConnection chosen() const;
    // The last check's outcome as shown, empty before one.
    QString checkResult() const;
    bool checking() const { return checking_; }

private:
    void check();
    void checked(bool succeeded, const QString& text);
    void tryToConnect();

    QLineEdit* conninfo_;
    QLineEdit* password_;
    QLabel* result_;
    QPushButton* checkButton_;
    QPushButton* connectButton_;
    bool checking_ = false;
};
