// Message boxes go through one replaceable presenter, so tests can read them.
#ifndef KELVARO_MESSAGES_H
#define KELVARO_MESSAGES_H

#include <memory>

#include <QMessageBox>
#include <QString>

class QWidget;

struct MessageRequest {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    QWidget *parent;  // may be null (a box without owner)
    QString details;  // shown under the text: the file and the reason; may be empty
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

// As showMessage, with `details` under the text (the file concerned and the
// system's reason).
QMessageBox::StandardButton showMessageWithDetails(QMessageBox::Icon icon, const QString &caption,
                                                   const QString &text, const QString &details,
                                                   QMessageBox::StandardButtons buttons,
                                                   QWidget *parent = nullptr);

// The box the real presenter shows for a request (not yet shown): the
// standard message box, its texts wrapped by its own layout, at least as wide
// as MessageBoxWidthForCaption.
std::unique_ptr<QMessageBox> MakeMessageBox(const MessageRequest &request);

// The least width of a box whose caption is `caption`, so that the window
// manager shows the caption whole.
int MessageBoxWidthForCaption(const QString &caption);

// Shortcuts for the common boxes.
void showError(const QString &caption, const QString &text, QWidget *parent = nullptr);
void showError(const QString &caption, const QString &text, const QString &details,
               QWidget *parent);
bool askYesNo(const QString &caption, const QString &text, QWidget *parent = nullptr);

// Replaces the presenter (tests); null restores the real message boxes.
// Returns the previous presenter. The caller keeps ownership.
CMessagePresenter *setMessagePresenter(CMessagePresenter *presenter);

#endif
