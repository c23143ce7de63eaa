// The edit-speaker dialog: shows one speaker's ID, name and model path and
// hands back what the user typed.
#ifndef KELVARO_EDITSPEAKERFORM_H
#define KELVARO_EDITSPEAKERFORM_H

#include <QDialog>
#include <QList>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TSpeakerForm : public QDialog {
    Q_OBJECT
public:
    explicit TSpeakerForm(QWidget *parent = nullptr);
    ~TSpeakerForm() override;

    QGroupBox *GroupBox1;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLineEdit *IDEdit;
    QLineEdit *NameEdit;
    QLineEdit *PathEdit;
    QPushButton *Button3;  // "..." beside PathEdit; never shown
    QPushButton *Button1;  // "Ok"
    QPushButton *Button2;  // "Cancel"

    // Filled by the caller before showing; read back after the dialog closed.
    int SpeakerID = 0;
    QString SpeakerName;
    QString ModelPath;
    bool Accepted = false;  // true when closed with "Ok"
    // IDs of the database's other speakers (an ID among them is refused), and
    // the folder a relative model path is taken from (empty: not checked).
    QList<int> TakenIDs;
    QString ModelFolder;
    // The speaker's recognition profile (REC_PROFILE_*; 0: not checked). A
    // model file of the other profile is refused: a database keeps to one.
    int Profile = 0;

    void FormShow();
    // "Ok": takes the edits' texts when they are valid and closes; an ID that is
    // not a whole number, or a name or path holding a comma or a line break (a
    // database line cannot hold them), is refused with a message box and the
    // dialog stays open. So is an ID in TakenIDs; a model file that does not
    // exist asks first (Ok keeps the path, Cancel returns to the dialog); one
    // of the other profile than Profile is refused.
    void Button1Click();
    // "Cancel": closes without taking anything.
    void Button2Click();

    void reject() override;  // Escape and the window's close box act as "Cancel"

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
