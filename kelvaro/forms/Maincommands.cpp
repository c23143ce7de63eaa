// The main window's commands: the menus' and pop-ups' actions, the file
// dialogs, saving databases and sounds, and the dialogs they open.
#include <algorithm>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QStatusBar>
#include <QTreeWidget>

#include "Createdbwiz.h"
#include "Editspeakerform.h"
#include "Fileerrors.h"
#include "Identifier.h"
#include "Identifyform.h"
#include "Mainfm.h"
#include "Matching.h"
#include "Messages.h"
#include "Realtime.h"
#include "Recordform.h"
#include "Soundformats.h"
#include "Soundsave.h"

// ---------------------------------------------------------------------------
// File-open dialog

namespace {

// One hook, made on first use and shared by all TOpenDialog objects; the reference lets SetHook
// replace what Execute tests and calls.
TOpenDialog::Hook &openHook() {
    static TOpenDialog::Hook hook;
    return hook;
}

}  // namespace

void TOpenDialog::SetHook(Hook hook) { openHook() = std::move(hook); }

// Fills FileName and returns true when a name was chosen; on cancel, or an empty answer from the
// hook, it returns false and FileName keeps its earlier value. The hook receives this object, so
// it can read Title, Filter and SaveMode as the file dialog below does.
bool TOpenDialog::Execute(QWidget *parent) {
    QString chosen;
    if (openHook()) {
        chosen = openHook()(*this);
    } else {
        QFileDialog dialog(parent, Title, QDir::currentPath());
        dialog.setFileMode(SaveMode ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setAcceptMode(SaveMode ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setNameFilters(Filter.split(QStringLiteral(";;")));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (chosen.isEmpty()) return false;
    FileName = chosen;
    return true;
}

// ---------------------------------------------------------------------------
// Databases, sound files and recordings

void TMainForm::LoadDatabase() {
    // OpenFileDialog is one object shared by the load and save commands, so a command sets Filter
    // and Title anew before Execute. SaveMode is left alone here because SaveSoundAsWavFile puts
    // it back to false.
    OpenFileDialog->Filter =
        QStringLiteral("Speaker database files (*.db *.DB);;All files (*)");
    OpenFileDialog->Title = QStringLiteral("Open speaker database...");
    if (!OpenFileDialog->Execute(this)) return;
    OpenDatabaseFile(OpenFileDialog->FileName);
}

void TMainForm::LoadSoundFile() {
    // Every format the sound library reads; files at another rate are
    // converted to the workspace's 8000 Hz as they are opened (CSoundFile).
    OpenFileDialog->Filter = SoundFileFilter();
    OpenFileDialog->Title = QStringLiteral("Open sound file...");
    if (!OpenFileDialog->Execute(this)) return;
    OpenSoundFile(OpenFileDialog->FileName);
}

void TMainForm::StartRecord() {
    SoundBufferPtr signal(new SoundBuffer);
    // The dialog appends the recorded frames and returns when its recording
    // worker has ended.
    TRecForm *dialog = RecordDialog();
    // The buffer stays owned by this function and is lent to the dialog, which is kept for later
    // recordings; the pointer is taken back after exec, before the buffer is moved into the
    // workspace.
    dialog->PrepareRecording(signal.get());
    dialog->exec();
    dialog->PrepareRecording(nullptr);
    AddRecordedSound(std::move(signal));
}

void TMainForm::SaveDatabase() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db) {
        ShowStatus(QStringLiteral("Open or select a database to save"));
        return;
    }
    if (db->Size() == 0) {
        ShowStatus(QStringLiteral("%1 has no speakers to save").arg(LastPathComponent(db->FileName)));
        return;
    }
    SaveDatabaseFile(db);
}

// Returns what Save reported, or false for a null database. AskToSaveDatabase passes the answer
// on, so a failed save keeps the window open; the wizard's connection ignores it, as the failure
// is already shown here.
bool TMainForm::SaveDatabaseFile(CSpeakerDatabase *db) {
    if (db == nullptr) return false;
    const QString name = LastPathComponent(db->FileName);
    const bool saved = db->Save();
    // Runs after success and failure alike, since the title's " *" follows the database's Modified
    // mark.
    UpdateCommands();
    if (saved) {
        ShowStatus(QStringLiteral("Saved %1").arg(name));
        return true;
    }
    // The changes stay in memory and the database stays marked as changed;
    // the message stays in the status bar until the next one.
    StatusBar1->showMessage(QStringLiteral("Saving %1 failed: %2").arg(name, db->SaveProblem));
    Log.AddMessage("Can't save " + QFile::encodeName(db->FileName).toStdString() + ": " +
                   db->SaveProblem.toStdString());
    showError(QStringLiteral("Error saving database"), QStringLiteral("Can't save speaker database"),
              FileErrorText(QString(), db->FileName, db->SaveProblem).trimmed(), this);
    return false;
}

void TMainForm::SaveSoundAsWavFile() {
    std::shared_ptr<CSampleSource> source;
    QString name;
    // The index of an entry in Sounds or Files is also its position under the tree node, so one
    // number finds both the samples and the shown name. A missing or outdated selection fails the
    // bounds checks and ends in the status message below.
    if (SelectionKind == TSelection::Sound && CurrentSound >= 0 && CurrentSound < static_cast<int>(Sounds.size())) {
        source = Sounds[CurrentSound]->Source;
        name = SoundsNode->child(CurrentSound)->text(0);
    } else if (SelectionKind == TSelection::File && CurrentFile >= 0 && CurrentFile < static_cast<int>(Files.size())) {
        source = Files[CurrentFile]->Source;
        name = FilesNode->child(CurrentFile)->text(0);
    }
    if (!source) {
        ShowStatus(QStringLiteral("Select a recorded sound or a sound file to save"));
        return;
    }
    OpenFileDialog->Filter = QStringLiteral("Microsoft WAV (*.wav *.WAV);;All files (*)");
    OpenFileDialog->Title = QStringLiteral("Save sound as WAV...");
    // Set for this one Execute and cleared before the result is looked at, so that a cancel also
    // leaves the shared dialog in open mode for the next load command.
    OpenFileDialog->SaveMode = true;
    const bool chosen = OpenFileDialog->Execute(this);
    OpenFileDialog->SaveMode = false;
    if (!chosen) return;
    QString path = OpenFileDialog->FileName;
    if (!path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) path += QStringLiteral(".wav");
    QString reason;
    if (!SaveSoundAsWav(*source, path, &reason)) {
        showError(QStringLiteral("Error saving sound file"), QStringLiteral("Can't save sound file"),
                  FileErrorText(QString(), path, reason).trimmed(), this);
        return;
    }
    ShowStatus(QStringLiteral("Saved %1 as %2").arg(name, path));
}

// Returns true when the database may be closed: it has no changes, they were saved, or the user
// gave them up. Cancel and a failed save return false. The index must be valid in Databases; it is
// not checked here.
bool TMainForm::AskToSaveDatabase(int index) {
    CSpeakerDatabase *db = Databases[static_cast<size_t>(index)]->Database.get();
    if (!db || !db->Modified) return true;
    const QString name = LastPathComponent(db->FileName);
    const QMessageBox::StandardButton answer = showMessageWithDetails(
        QMessageBox::Warning, QStringLiteral("Unsaved changes"),
        QStringLiteral("The speaker database %1 has unsaved changes.").arg(name),
        QStringLiteral("Save them before closing?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    if (answer == QMessageBox::Cancel) return false;
    if (answer == QMessageBox::Discard) {
        // Closing a wrapper writes a changed database back (see FormDestroy), so the changes have
        // to be dropped explicitly; merely returning true would still let them reach the file.
        db->Discard();
        ShowStatus(QStringLiteral("Discarded the changes to %1").arg(name));
        UpdateCommands();
        return true;
    }
    // Save, and any other answer: the changes are kept. A save that failed
    // keeps the window (or the entry) open, so the question comes again.
    return SaveDatabaseFile(db);
}

// Asks about the databases in order and stops at the first cancel or failed save. Answers given
// before that stay in effect: those databases have already been saved or discarded.
bool TMainForm::ConfirmClose() {
    for (size_t i = 0; i < Databases.size(); ++i)
        if (!AskToSaveDatabase(static_cast<int>(i))) return false;
    return true;
}

void TMainForm::RebuildRecentMenu() {
    RecentMenu->clear();
    const QStringList paths = RecentDatabases.List();
    if (paths.isEmpty()) {
        RecentMenu->addAction(QStringLiteral("(none)"))->setEnabled(false);
        return;
    }
    int n = 0;
    for (const QString &path : paths) {
        // The number becomes the entry's keyboard mnemonic, "&1" for the first path. The path is
        // filled in last, so a "%1" in a folder name is left as it is, and the lambda copies it
        // because paths ends with this function.
        RecentMenu->addAction(QStringLiteral("&%1 %2").arg(++n).arg(path), this,
                              [this, path] { OpenDatabaseFile(path); });
    }
}

// ---------------------------------------------------------------------------
// What the commands may do now

void TMainForm::UpdateCommands() {
    // The state is worked out afresh from the selection, the current database and the Modified
    // marks, so repeated calls do no harm. Code that alters one of these has to see that this
    // runs, or the menus and the title show the old state.
    CSpeakerDatabase *db = CurrentWrapper();
    const bool withSpeakers = db && db->Size() > 0;
    const QString needDatabase = QStringLiteral("Open or select a speaker database first");
    const QString needSpeakers = QStringLiteral("The database needs at least one speaker");
    // Pairs a command with its condition and the reason shown while it is disabled. With an empty
    // database open the tip asks for a speaker; with none open it asks for a database.
    const struct {
        QAction *action;
        bool enabled;
        QString why;
    } commands[] = {
        {Savedatabase1, withSpeakers, db ? needSpeakers : needDatabase},
        {Addspeaker1, db != nullptr, needDatabase},
        {Matching3, withSpeakers, db ? needSpeakers : needDatabase},
        {RealTime1, withSpeakers, db ? needSpeakers : needDatabase},
    };
    for (const auto &c : commands) {
        c.action->setEnabled(c.enabled);
        c.action->setStatusTip(c.enabled ? QString() : c.why);
        c.action->setToolTip(c.enabled ? c.action->text() : c.why);
    }
    AddNew1->setEnabled(db != nullptr);
    const bool sound = (SelectionKind == TSelection::Sound && CurrentSound >= 0) || (SelectionKind == TSelection::File && CurrentFile >= 0);
    Savesound1->setEnabled(sound);
    // Enabled with a sound selected; without a database with speakers the
    // command says what to do.
    Identify1->setEnabled(sound);
    const QTreeWidgetItem *dbNode = withSpeakers ? DatabasesNode->child(CurrentDatabase) : nullptr;
    const QString against = withSpeakers ? QStringLiteral("Identify the speaker against %1")
                                               .arg(dbNode ? dbNode->text(0) : LastPathComponent(db->FileName))
                                         : QString();
    // With a sound selected but no database with speakers, the status tip is blank and the tool
    // tip falls back to the command's own text; IdentifySpeaker then explains what is missing when
    // it is chosen.
    Identify1->setStatusTip(sound ? against : QStringLiteral("Select a sound file or a recorded sound first"));
    Identify1->setToolTip(Identify1->statusTip().isEmpty() ? Identify1->text() : Identify1->statusTip());
    EntryIdentify->setStatusTip(against);
    Closeentry1->setEnabled(SelectionKind == TSelection::Database || SelectionKind == TSelection::File ||
                            SelectionKind == TSelection::Sound);
    // QMenu does not show its actions' tool tips by default, so the reasons set above would go
    // unseen there.
    FileMenu->setToolTipsVisible(true);
    ActionMenu->setToolTipsVisible(true);

    // The title names the database shown and every other one with unsaved
    // changes, and marks changes with " *".
    QString title = QStringLiteral("Speaker recognition demo");
    QStringList names;
    bool changed = false;
    for (size_t i = 0; i < Databases.size(); ++i) {
        CSpeakerDatabase *d = Databases[i]->Database.get();
        QTreeWidgetItem *node = DatabasesNode->child(static_cast<int>(i));
        if (!d || !node) continue;
        // With a.db shown and unchanged, b.db changed and c.db unchanged, the title ends in " -
        // a.db, b.db *"; the star appears once for the whole list and does not tell which database
        // changed.
        if (static_cast<int>(i) == CurrentDatabase || d->Modified) names << node->text(0);
        changed = changed || d->Modified;
    }
    if (!names.isEmpty()) title += QStringLiteral(" - ") + names.join(QStringLiteral(", "));
    if (changed) title += QStringLiteral(" *");
    setWindowTitle(title);
}

void TMainForm::UpdateSpeakerPopup() {
    // The empty row shown for a database without speakers (or for none) is
    // no speaker: Edit and Remove would have nothing to work on.
    CSpeakerDatabase *db = CurrentWrapper();
    const bool speaker = db && db->Size() > 0;
    const QString why = db ? QStringLiteral("The database has no speakers")
                           : QStringLiteral("Open or select a speaker database first");
    // Add New is absent here: it needs a database but no speaker, so UpdateCommands sets it.
    for (QAction *action : {Edit1, Remove1}) {
        action->setEnabled(speaker);
        action->setToolTip(speaker ? action->text() : why);
        action->setStatusTip(speaker ? QString() : why);
    }
    SpeakerPopupMenu->setToolTipsVisible(true);
}

// ---------------------------------------------------------------------------
// Speakers of the database shown

void TMainForm::EditSpeaker() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db || db->Size() == 0) return;
    // Grid rows count from 0 and the database's speakers from 1, so row r is speaker r + 1. GetID,
    // GetExtra and SetSpeaker take no speaker number and work on the selected one, hence the
    // Select calls before them.
    const int r = GridPanel->CurrentRow();
    TSpeakerForm *dialog = SpeakerDialog();
    dialog->SpeakerID = GridPanel->GridText(0, r).toInt();
    dialog->SpeakerName = GridPanel->GridText(1, r);
    dialog->ModelPath = GridPanel->GridText(2, r);
    dialog->TakenIDs.clear();
    // Collects the IDs of the other speakers, leaving out the edited one so that it may keep its
    // own. With four speakers and r = 1, these are speakers 1, 3 and 4. A speaker that Select does
    // not confirm is skipped.
    for (int i = 1; i <= db->Size(); ++i)
        if (i != r + 1 && db->Select(i) == i) dialog->TakenIDs.append(db->GetID());
    dialog->ModelFolder = db->Folder();
    // The loop above has moved the selection, so the edited speaker is selected again before its
    // profile is read.
    db->Select(r + 1);
    dialog->Profile = RecordProfile(db->GetExtra());
    dialog->exec();
    if (!dialog->Accepted) return;
    db->Select(r + 1);
    // The extra data, which the profile is read from, is not edited in the dialog; it is passed
    // back unchanged so that SetSpeaker keeps it.
    const QString extra = db->GetExtra();
    if (!db->SetSpeaker(dialog->SpeakerID, dialog->SpeakerName, dialog->ModelPath, extra)) {
        showError(QStringLiteral("Can't edit speaker"),
                  QStringLiteral("The database refused the speaker's new values"), this);
        RefreshSpeakerGrid();
        return;
    }
    GridPanel->SetGridText(0, r, QString::number(dialog->SpeakerID));
    GridPanel->SetGridText(1, r, dialog->SpeakerName);
    GridPanel->SetGridText(2, r, dialog->ModelPath);
    UpdateCommands();
}

void TMainForm::AddNew1Click() { AddSpeaker(); }

void TMainForm::Remove1Click() { DeleteSpeaker(); }

void TMainForm::AddSpeaker() {
    if (!CurrentWrapper()) return;
    // A new speaker is enrolled with the database's profile; a database
    // that mixes profiles has none to follow.
    QString mixed;
    if (DatabaseProfile(*CurrentWrapper(), &mixed) < 0) {
        showError(QStringLiteral("Can't add speaker"), mixed + QStringLiteral(": a new speaker has no profile to follow"),
                  this);
        return;
    }
    TDataBaseWizardForm *wizard = DatabaseWizard();
    // Given a database, the wizard adds to it; Newdatabase1Click passes null to have one created.
    wizard->PrepareWizard(CurrentWrapper());
    wizard->exec();
    RefreshSpeakerGrid();
}

void TMainForm::DeleteSpeaker() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db || db->Size() == 0) return;
    if (showMessage(QMessageBox::Information, QStringLiteral("Please confirm"),
                    QStringLiteral("Are you sure you want to delete this speaker ?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this) != QMessageBox::Ok)
        return;
    // RemoveSpeaker acts on the selected speaker, so the grid's row is first turned into the
    // database's number, counted from 1.
    db->Select(GridPanel->CurrentRow() + 1);
    db->RemoveSpeaker();
    RefreshSpeakerGrid();
}

// ---------------------------------------------------------------------------
// Recognition: the dialogs over the database shown

void TMainForm::Newdatabase1Click() {
    TDataBaseWizardForm *wizard = DatabaseWizard();
    wizard->PrepareWizard(nullptr);
    wizard->exec();
}

void TMainForm::Matching3Click() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db || db->Size() == 0) return;
    TMatchingForm *dialog = MatchingDialog();
    dialog->PrepareMatching(db);
    dialog->exec();
}

void TMainForm::RealTime1Click() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db || db->Size() == 0) return;
    TRealTimeForm *dialog = RealTimeDialog();
    dialog->PrepareRealTime(db);
    dialog->exec();
}

// Identifying the speaker of a sound file or a recorded sound

void TMainForm::IdentifySpeaker() {
    SIdentifySound sound;
    if (SelectionKind == TSelection::Sound && CurrentSound >= 0 && CurrentSound < static_cast<int>(Sounds.size())) {
        sound.Name = SoundsNode->child(CurrentSound)->text(0);
        sound.Source = Sounds[CurrentSound]->Source;
    } else if (SelectionKind == TSelection::File && CurrentFile >= 0 && CurrentFile < static_cast<int>(Files.size())) {
        sound.Name = FilesNode->child(CurrentFile)->text(0);
        sound.Source = Files[CurrentFile]->Source;
        sound.Path = Files[CurrentFile]->SoundFile->Path;
    }
    const QString caption = QStringLiteral("Identify speaker");
    if (!sound.Source) {
        showMessage(QMessageBox::Information, caption,
                    QStringLiteral("Select a sound file or a recorded sound in the workspace first."),
                    QMessageBox::Ok, this);
        return;
    }
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db) {
        showMessageWithDetails(
            QMessageBox::Information, caption, QStringLiteral("Open a speaker database first."),
            QStringLiteral("The speaker of %1 is identified against the speaker database shown last. "
                           "Open one (File, Open database) or create one (File, New database), "
                           "then choose \"Identify speaker\" again.")
                .arg(sound.Name),
            QMessageBox::Ok, this);
        return;
    }
    const QTreeWidgetItem *dbNode = DatabasesNode->child(CurrentDatabase);
    const QString dbName = dbNode ? dbNode->text(0) : LastPathComponent(db->FileName);
    if (db->Size() == 0) {
        showMessageWithDetails(
            QMessageBox::Information, caption, QStringLiteral("The speaker database %1 has no speakers.").arg(dbName),
            QStringLiteral("Add speakers to it (Action, Add speaker) or show another database, "
                           "then choose \"Identify speaker\" again."),
            QMessageBox::Ok, this);
        return;
    }
    TIdentifyForm *dialog = IdentifyDialog();
    // The order matters: Prepare clears the last results and lends the sound and database, Start
    // launches the worker, and exec runs the event loop that delivers its results. The dialog
    // closes only once the worker has ended, so db is no longer in use after exec.
    dialog->Prepare(sound, db, dbName);
    dialog->Start();
    dialog->exec();
    // Result counts only after a success; a cancelled or failed run sets no status text here. An
    // empty verdict still gets a plain "Identified" message.
    const QString verdict = dialog->Succeeded ? VerdictText(dialog->Result) : QString();
    if (dialog->Succeeded)
        ShowStatus(verdict.isEmpty() ? QStringLiteral("Identified %1").arg(sound.Name)
                                     : QStringLiteral("%1: %2").arg(sound.Name, verdict));
}
