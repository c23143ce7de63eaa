// Message boxes go through one replaceable presenter, so tests can read them.
#ifndef KELVARO_MESSAGES_H
#define KELVARO_MESSAGES_H

#include <QMessageBox>
#include <QString>

class QWidget;

struct MessageRequest {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    QWidget *parent;  // may be null (a box without owner)
};

class CMessagePresenter {
public:
    virtual ~CMessagePresenter() = default;
    // Shows the box modally on the window thread and returns the button pressed.
    virtual QMessageBox::StandardButton present(const MessageRequest &request) = 0;
};

// Shows a message box from any thread: on a worker it waits on the window
// thread's answer. Returns the button pressed.
QMessageBox::StandardButton showMessage(QMessageBox::Icon icon, const QString &caption,
                                        const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QWidget *parent = nullptr);

// Shortcuts for the common boxes.
void showError(const QString &caption, const QString &text, QWidget *parent = nullptr);
bool askYesNo(const QString &caption, const QString &text, QWidget *parent = nullptr);

// Replaces the presenter (tests); null restores the real message boxes.
// Returns the previous presenter. The caller keeps ownership.
CMessagePresenter *setMessagePresenter(CMessagePresenter *presenter);

#endif
