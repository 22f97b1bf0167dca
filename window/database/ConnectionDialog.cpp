/*
 * Asks for a connection string and a password, and can try them against the server before the
 * dialog is accepted. chosen() is the one place that turns the fields into a ChosenConnection, and
 * the lookup, the check and the accept button all go through it. Keyring answers arrive later and
 * leave a place and its password behind, which chosen() needs to decide about forgetting and
 * check() needs to fill in a missing password. A check connects on a pool thread and comes back
 * through checked() on the window's thread. Accepting opens no connection: the caller reads
 * chosen() after exec() and connects itself.
 */
#include "ConnectionDialog.h"

#include "ConnectionString.h"
#include "DatabaseStorage.h"
#include "FailureMessages.h"
#include "PasswordKeyring.h"
#include "PgConnection.h"
#include "PlaceText.h"
#include "SchemaSql.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <exception>

ConnectionDialog::ConnectionDialog(const QString& conninfo, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("connectionDialog"));
    setWindowTitle(QStringLiteral("Подключение к базе данных"));
    conninfo_ = new QLineEdit(conninfo, this);
    conninfo_->setObjectName(QStringLiteral("connectionString"));
    conninfo_->setPlaceholderText(QStringLiteral("host=server1 dbname=shop user=kassa2"));
    conninfo_->setMinimumWidth(conninfo_->fontMetrics().averageCharWidth() * 48);
    // A string longer than the field shows its beginning instead of its end.
    conninfo_->setCursorPosition(0);
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("пусто: из связки ключей или ~/.pgpass"));
    password_->setToolTip(QStringLiteral("Пароль используется только до выхода из программы и "
                                         "нигде не сохраняется, если не отмечено «Запомнить "
                                         "пароль в связке ключей»."));
    remember_ = new QCheckBox(QStringLiteral("Запомнить пароль в связке ключей"), this);
    remember_->setObjectName(QStringLiteral("rememberPassword"));
    remember_->setToolTip(QStringLiteral(
        "Пароль хранится в связке ключей рабочего стола, а не в настройках программы, и "
        "подставляется при следующих подключениях к этой базе. Снимите отметку, чтобы "
        "связка ключей его забыла."));
    keyringNote_ = new QLabel(keyring::unavailableNote(), this);
    keyringNote_->setObjectName(QStringLiteral("keyringNote"));
    keyringNote_->setWordWrap(true);
    keyringNote_->setVisible(keyring::unavailable());
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("checkResult"));
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Строка подключения:"), conninfo_);
    form->addRow(QStringLiteral("Пароль:"), password_);
    form->addRow(QString(), remember_);
    auto* hint = new QLabel(
        QStringLiteral("Строка подключения libpq: «service=shop» или «host=server1 dbname=shop "
                       "user=kassa2». Пароль можно запомнить в связке ключей рабочего стола или "
                       "хранить в ~/.pgpass с правами 0600."),
        this);
    hint->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    checkButton_ = buttons->addButton(QStringLiteral("Проверить"), QDialogButtonBox::ActionRole);
    checkButton_->setObjectName(QStringLiteral("checkConnection"));
    connectButton_ =
        buttons->addButton(QStringLiteral("Подключиться"), QDialogButtonBox::AcceptRole);
    connectButton_->setObjectName(QStringLiteral("connect"));
    connectButton_->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(checkButton_, &QPushButton::clicked, this, &ConnectionDialog::check);
    // The button box's accepted signal is left unconnected, so the dialog is accepted only after
    // tryToConnect() has looked at the string.
    connect(connectButton_, &QPushButton::clicked, this, &ConnectionDialog::tryToConnect);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Emitted on Return or when the field loses focus, not at each keystroke, so half-typed
    // strings are not looked up while typing goes on.
    connect(conninfo_, &QLineEdit::editingFinished, this, &ConnectionDialog::lookUpKeyring);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(keyringNote_);
    layout->addWidget(result_);
    layout->addWidget(buttons);
    // The string passed in is looked up without being edited. This comes last because the answer
    // changes the box and the note created above.
    lookUpKeyring();
}

ConnectionDialog::~ConnectionDialog() = default;

// A typed password wins over one in the string: with password=a in the string and b in the field,
// password is b and passwordInString is still true. Throws when the string cannot be read, so
// callers inside the dialog catch it.
ChosenConnection ConnectionDialog::chosen() const {
    const ConnectionString split = splitConnectionString(conninfo_->text().trimmed().toStdString());
    ChosenConnection chosen;
    chosen.conninfo = split.shown;
    chosen.passwordInString = split.hadPassword();
    chosen.password =
        password_->text().isEmpty() ? split.password : password_->text().toStdString();
    // Only a password typed in the field is offered to the keyring; one written in the string
    // never is.
    chosen.rememberPassword = remember_->isChecked() && !password_->text().isEmpty();
    // A cleared box alone drops nothing. The keyring must have answered that it holds a password,
    // and for the very place the string names now; otherwise editing the string to another server
    // would drop the wrong entry.
    chosen.forgetPassword = !remember_->isChecked() && !heldPlace_.isEmpty() &&
                            heldPlace_ == keyring::keyringPlace(chosen.conninfo);
    return chosen;
}

void ConnectionDialog::lookUpKeyring() {
    std::string conninfo;
    try {
        conninfo = chosen().conninfo;
    } catch (const std::exception&) {
        return; // «Проверить» says what is wrong with the string
    }
    if (conninfo.empty())
        return;
    // A count and not a flag, since a second edit may ask before the first answer is in: two
    // requests make 2, and after one answer lookingUpKeyring() is still true.
    ++lookingUp_;
    keyring::read(conninfo, this, [this, conninfo](const keyring::Answer& answer) {
        --lookingUp_;
        keyringNote_->setVisible(answer.kind == keyring::Answer::Unavailable);
        remember_->setEnabled(answer.kind != keyring::Answer::Unavailable);
        // The place comes from the string that was asked about, not from the field, which may have
        // changed since. An answer that finds nothing clears the held pair only for its own place:
        // with A held, a late "not found" for B leaves A alone.
        const QString place = keyring::keyringPlace(conninfo);
        const bool holds = answer.kind == keyring::Answer::Found;
        if (holds) {
            heldPlace_ = place;
            heldPassword_ = answer.password;
        } else if (heldPlace_ == place) {
            heldPlace_.clear();
            heldPassword_.clear();
        }
        // A password kept for the place the string names now is kept on
        // unless the operator clears the box; a box the operator checked
        // stays checked.
        try {
            if (holds && keyring::keyringPlace(chosen().conninfo) == place)
                remember_->setChecked(true);
        } catch (const std::exception&) {
            // The string changed into one libpq cannot read meanwhile.
        }
    });
}

void ConnectionDialog::showNote(const QString& note) {
    result_->setText(note);
    result_->setProperty("succeeded", false);
}

QString ConnectionDialog::checkResult() const { return result_->text(); }

// Tries the fields as they stand, without accepting the dialog. The keyring's password is filled
// in only if the box was not cleared for it, because a connection made with the box cleared would
// not use it either.
void ConnectionDialog::check() {
    ChosenConnection connection;
    try {
        connection = chosen();
    } catch (const std::exception& e) {
        checked(false, messages::failureText(e));
        return;
    }
    // What «Подключиться» would use: the keyring's password where the
    // field and the string give none.
    if (connection.password.empty() && !connection.forgetPassword && !heldPlace_.isEmpty() &&
        heldPlace_ == keyring::keyringPlace(connection.conninfo))
        connection.password = heldPassword_;
    // checked() undoes these three settings, so the pool job has to end in it. With the buttons
    // off, no second check can start meanwhile.
    checking_ = true;
    checkButton_->setEnabled(false);
    connectButton_->setEnabled(false);
    result_->setText(QStringLiteral("Проверка подключения…"));
    // Off the window's thread: a server that does not answer holds the
    // check up to its connect timeout, never the window. A dialog closed
    // meanwhile drops the answer.
    QPointer<ConnectionDialog> dialog(this);
    QThreadPool::globalInstance()->start([dialog, connection] {
        bool succeeded = false;
        QString text;
        try {
            PgConnection probe(connection.conninfo, connection.password);
            schema::requireSchema(probe);
            succeeded = true;
            text = QStringLiteral("Подключение есть. %1, таблицы записей на месте.")
                       .arg(placeText(placeOfConnection(probe)));
        } catch (const std::exception& e) {
            text = messages::failureText(e);
        }
        // Through the application, which outlives every dialog: the dialog
        // is looked at on the window's thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [dialog, succeeded, text] {
                if (dialog)
                    dialog->checked(succeeded, text);
            },
            Qt::QueuedConnection);
    });
}

// Shows the outcome of a check, and also a string that check() or tryToConnect() turned down
// before any connection. The fields are read again here, so the remark about the password follows
// what the string holds now.
void ConnectionDialog::checked(bool succeeded, const QString& text) {
    checking_ = false;
    checkButton_->setEnabled(true);
    connectButton_->setEnabled(true);
    QString shown = text;
    try {
        if (chosen().passwordInString)
            shown += QStringLiteral("\nПароль из строки подключения не будет сохранён: он "
                                    "используется только до выхода из программы.");
    } catch (const std::exception&) {
        // The string's own fault is the text already.
    }
    result_->setText(shown);
    result_->setProperty("succeeded", succeeded);
}

// Refuses an unreadable or empty string and leaves the dialog open with the reason. libpq itself
// would take an empty string and fall back on its defaults.
void ConnectionDialog::tryToConnect() {
    try {
        if (chosen().conninfo.empty()) {
            checked(false, QStringLiteral("Введите строку подключения."));
            return;
        }
    } catch (const std::exception& e) {
        checked(false, messages::failureText(e));
        return;
    }
    accept();
}
