// The database wrapper: one speaker database file of the library, offered in
// the application's strings. Texts cross to the library in UTF-8 (names in any
// script survive a save and a reload); paths are passed in the file system's
// encoding.
//
// The wrapper reports nothing itself: the library reports through its hook.
// No lock: used from the window thread, or by one worker while a modal dialog
// keeps everyone else away.
#ifndef KELVARO_SRDB_H
#define KELVARO_SRDB_H

#include <QString>

#include "srdb/speakerdb.h"

class CSpeakerDatabase {
public:
    CSpeakerDatabase();
    // Closes the database. One with changes not yet saved (Modified) is
    // written back by the library; one without is closed without writing,
    // since its file already holds what it holds.
    ~CSpeakerDatabase();

    CSpeakerDatabase(const CSpeakerDatabase &) = delete;
    CSpeakerDatabase &operator=(const CSpeakerDatabase &) = delete;

    // Closes a database already held, stores the path in FileName and opens
    // the existing file for reading and writing. True when opened. A file
    // that is not a speaker database (the library's sdbFindBadRecord: a
    // record whose first field is not an integer ID, or that has no model
    // path field) is refused: false, nothing held, the file untouched, and
    // Problem says which record.
    bool Open(const QString &path);
    // As Open, but creates a new, empty file (an existing one is emptied).
    bool Create(const QString &path);

    int Size();
    // Makes record n (1-based) current: n, or 0 when out of range.
    int Select(int n);
    // Makes the next record current: its number, or 0 after the last.
    int SelectNext();

    // Fields of the current record; 0 or an empty string when there is none.
    int GetID();
    QString GetName();
    QString GetModelPath();
    QString GetExtra();  // the fourth field
    // The current record's model path as a file to open: a relative path is
    // taken from the database file's folder (not the working folder); an
    // absolute one as it is. Empty when the record has none.
    QString GetModelFile();
    // The folder of the database file (absolute); new models are written there.
    QString Folder() const;

    // Why the file cannot hold the text as a field (a comma, CR or LF), or an
    // empty string when it can. Check names before anything is written.
    static QString TextProblem(const QString &text);

    // Writes ID, name and model path into the current record, and the fourth
    // field only when extra is not empty. False when the library refused a
    // field (see TextProblem; no record, read-only database): the record then
    // keeps the old values of the refused fields and the fields after them.
    bool SetSpeaker(int id, const QString &name, const QString &modelPath, const QString &extra);
    // Appends a record of four empty fields, makes it current and fills it
    // with SetSpeaker. True when added; false adds nothing.
    bool AddSpeakerRecord(int id, const QString &name, const QString &modelPath,
                          const QString &extra);
    // One more than the largest ID present; 1 for none or no database. Leaves
    // the last record current.
    int NextFreeID();
    // Removes the current record. True when removed.
    bool RemoveSpeaker();
    // Writes the database to its file. True when the file was written: then
    // Modified is cleared. False keeps the records in memory, leaves the file
    // as it was before, sets Modified (the file is not known to hold the
    // records: it may be gone, or older than a save made elsewhere, such as
    // the recognizer's when a speaker is enrolled), and SaveProblem says why.
    bool Save();

    // Closes the database without writing anything, so the changes made since
    // it was opened or last saved are dropped and the file keeps what it
    // held. The database is then open again from the file. True when it could
    // be reopened.
    bool Discard();

    QString FileName;
    SpeakerDb Handle = nullptr;
    // Why the last Open refused a file it could read; empty otherwise.
    QString Problem;
    // Why the last Save failed, in the system's words when the system gave a
    // reason ("No space left on device", "Permission denied", "Read-only
    // file system"), else the library's; empty after a save that worked.
    QString SaveProblem;
    // True when records were changed, added or removed since the database was
    // opened, created or saved.
    bool Modified = false;

private:
    bool OpenMode(const QString &path, int mode);
};

#endif
