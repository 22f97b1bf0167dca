#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the operator chose in the dialog: the connection string without a
// password, and the password for this run alone (typed in its field, taken
// out of the string, or, once DatabaseChoice has asked, the keyring's).
struct ChosenConnection {
    std::string conninfo;
    std::string password;
    bool passwordInString = false; // the string held one: it is not kept
    // The typed password goes into the desktop's keyring once the server
    // has taken it («Запомнить пароль в связке ключей»).
    bool rememberPassword = false;
    // The keyring's password for this place is dropped: the box was
    // cleared where the keyring held one.
    bool forgetPassword = false;
};

// «Подключение к базе данных»: a libpq connection string («service=shop»,
// «host=server1 dbname=shop user=kassa2»), a password field for this run
// only, or kept in the desktop's keyring when «Запомнить пароль в связке
// ключей» is checked (the box shows whether the keyring holds one for the
// place, and a note says so once where there is no keyring), «Проверить»,
// which connects off the window's thread and says what it found (the
// database, or what to do), and «Подключиться».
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
    // Whether the keyring's answer for the string's place is awaited.
    bool lookingUpKeyring() const { return lookingUp_ > 0; }
    // Shows `note` where a check's outcome goes: why the dialog asks again.
    void showNote(const QString& note);

private:
    void check();
    void checked(bool succeeded, const QString& text);
    void tryToConnect();
    // Asks the keyring whether it holds a password for the string's place.
    void lookUpKeyring();

    QLineEdit* conninfo_;
    QLineEdit* password_;
    QCheckBox* remember_;
    QLabel* keyringNote_;
    QLabel* result_;
    QPushButton* checkButton_;
    QPushButton* connectButton_;
    bool checking_ = false;
    int lookingUp_ = 0;
    // The place the keyring holds a password for, as last asked, and that
    // password, for «Проверить».
    QString heldPlace_;
    std::string heldPassword_;
};
