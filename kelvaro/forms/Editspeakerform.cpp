/*
 * Copies the speaker's fields into the edits when the dialog is shown and back again only when
 * "Ok" passes all its checks. Enter in an edit and the "Ok" button both lead to Button1Click,
 * while "Cancel", Escape and reject() lead to Button2Click. Both ways out set Accepted before
 * closing, so the caller can tell them apart afterwards.
 */
#include "Editspeakerform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Messages.h"
#include "Identifier.h"

namespace {

// Refusal of a text, as a message; empty when the text is fine.
QString fieldProblem(const QString &what, const QString &text) {
    // An empty text passes, so a name may be left blank.
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r')))
        return QStringLiteral("The %1 must not contain a comma or a line break").arg(what);
    return {};
}

// The integer conversion of an ID text: blanks around the digits and a sign
// are allowed, anything else is refused.
bool toSpeakerID(const QString &text, int &value) {
    bool ok = false;
    // " 12 " gives 12 and "-5" is accepted, while an empty text, "1.5" and a number too large for
    // int such as "3000000000" are refused. `value` keeps its old content on refusal.
    int v = text.trimmed().toInt(&ok, 10);
    if (ok) value = v;
    return ok;
}

}  // namespace

TSpeakerForm::TSpeakerForm(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Edit speaker"));
    setFixedSize(349, 177);
    setModal(true);

    GroupBox1 = new QGroupBox(QStringLiteral("Speaker Information"), this);
    GroupBox1->setGeometry(8, 8, 333, 121);
    Label1 = new QLabel(QStringLiteral("ID"), GroupBox1);
    Label1->setGeometry(12, 24, 60, 22);
    Label2 = new QLabel(QStringLiteral("Name"), GroupBox1);
    Label2->setGeometry(12, 54, 60, 22);
    Label3 = new QLabel(QStringLiteral("Model"), GroupBox1);
    Label3->setGeometry(12, 84, 60, 22);
    IDEdit = new QLineEdit(GroupBox1);
    IDEdit->setGeometry(76, 24, 81, 22);
    NameEdit = new QLineEdit(GroupBox1);
    NameEdit->setGeometry(76, 54, 245, 22);
    PathEdit = new QLineEdit(GroupBox1);
    PathEdit->setGeometry(76, 84, 215, 22);
    Button3 = new QPushButton(QStringLiteral("..."), GroupBox1);
    Button3->setGeometry(295, 84, 26, 22);
    Button3->setVisible(false);
    Label1->setBuddy(IDEdit);
    Label2->setBuddy(NameEdit);
    Label3->setBuddy(PathEdit);

    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setGeometry(184, 140, 75, 27);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setGeometry(266, 140, 75, 27);
    Button1->setAutoDefault(true);
    Button2->setAutoDefault(true);

    // Each call links one pair, so the calls run from first to last: Ok, Cancel, model path, name,
    // ID.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, PathEdit);
    setTabOrder(PathEdit, NameEdit);
    setTabOrder(NameEdit, IDEdit);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    for (QLineEdit *edit : {IDEdit, NameEdit, PathEdit}) edit->installEventFilter(this);
}

TSpeakerForm::~TSpeakerForm() = default;

// Refilling here drops whatever text a cancelled edit left behind, so the caller must set the
// fields before showing the dialog.
void TSpeakerForm::showEvent(QShowEvent *event) {
    FormShow();
    QDialog::showEvent(event);
}

void TSpeakerForm::FormShow() {
    IDEdit->setText(QString::number(SpeakerID));
    NameEdit->setText(SpeakerName);
    PathEdit->setText(ModelPath);
}

// The first failed check ends the attempt with one message and puts the focus on the edit at
// fault. The public fields are written only after the last check, so a refusal leaves the caller's
// values as they were.
void TSpeakerForm::Button1Click() {
    const QString idText = IDEdit->text();
    int id = 0;
    if (!toSpeakerID(idText, id)) {
        showError(QApplication::applicationName(),
                  QStringLiteral("'%1' is not a valid integer value").arg(idText), this);
        IDEdit->setFocus();
        return;
    }
    const struct {
        QLineEdit *edit;
        const char *what;
    } texts[] = {{NameEdit, "name"}, {PathEdit, "model path"}};
    for (const auto &t : texts) {
        QString problem = fieldProblem(QLatin1String(t.what), t.edit->text());
        if (!problem.isEmpty()) {
            showError(QApplication::applicationName(), problem, this);
            t.edit->setFocus();
            return;
        }
    }
    // The list leaves out the speaker being edited, so keeping the old ID passes: with 1 and 2
    // taken, speaker 3 may stay 3 but not become 2.
    if (TakenIDs.contains(id)) {
        showError(QApplication::applicationName(),
                  QStringLiteral("The ID %1 belongs to another speaker").arg(id), this);
        IDEdit->setFocus();
        return;
    }
    const QString path = PathEdit->text();
    // The order of the conditions matters: the question appears only when a folder is set and the
    // file is missing. An absolute path is checked as it stands, because QDir::filePath does not
    // prepend the folder to it. An empty path yields the folder itself, which is not a file, so it
    // asks too.
    if (!ModelFolder.isEmpty() &&
        !QFileInfo(QDir(ModelFolder).filePath(path)).isFile() &&
        showMessage(QMessageBox::Warning, QApplication::applicationName(),
                    QStringLiteral("The model file \"%1\" does not exist").arg(path),
                    QMessageBox::Ok | QMessageBox::Cancel, this) != QMessageBox::Ok) {
        PathEdit->setFocus();
        return;
    }
    if (Profile != 0 && !ModelFolder.isEmpty()) {
        const int fileProfile = ModelFileProfile(QDir(ModelFolder).filePath(path));
        // A result of 0 is not compared, so such a file is accepted whatever the speaker's
        // profile.
        if (fileProfile != 0) {
            if (fileProfile != Profile) {
                showError(QApplication::applicationName(),
                          QStringLiteral("The model file \"%1\" holds a %2 model, and this speaker is %3: a "
                                         "database keeps to one recognition profile")
                              .arg(path, ProfileTitle(fileProfile), ProfileTitle(Profile)),
                          this);
                PathEdit->setFocus();
                return;
            }
        }
    }
    // All fields are set before accept(), which emits signals, so a connected slot already sees
    // the new values.
    Accepted = true;
    SpeakerID = id;
    SpeakerName = NameEdit->text();
    ModelPath = PathEdit->text();
    QDialog::accept();
}

void TSpeakerForm::Button2Click() {
    Accepted = false;
    // The base class is named explicitly because this class's own reject() calls Button2Click, and
    // a plain call would recurse without end.
    QDialog::reject();
}

void TSpeakerForm::reject() { Button2Click(); }

// Enter in an edit acts as "Ok", Escape as "Cancel". On the buttons, Enter
// presses the focused button and Escape cancels (the dialog's own keys).
bool TSpeakerForm::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Button1Click();
            // Returning true stops the key here; otherwise it could go on to the dialog, which
            // would press its default button as well.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Button2Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
