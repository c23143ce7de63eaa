/* tarvex: the speaker database file.
 *
 * A speaker database is a text file of comma-separated records, one per line
 * (see csv/csv.h for the line syntax: no quoting, so a field holds neither a
 * comma nor a line end). By convention field 1 is the speaker ID (a decimal
 * integer), field 2 the name, field 3 the path of the speaker's model file;
 * the application's records carry a fourth field. Records and fields are
 * numbered from 1.
 *
 * File: reading accepts LF, CR LF and a lone CR as line end, and the last line
 * needs none; a line of fewer than 6 characters (line end not counted) is not
 * a record and is skipped. Writing joins each record's fields with "," and
 * separates records by LF, with no line end after the last record. A record
 * that would be written as a line under 6 characters (one of no fields
 * included) would not be read back, so it is never written: a save that
 * finds one is refused whole (see sdbSave).
 *
 * Modes: 0 read-only (a snapshot, never written), 1 read-write (the file must
 * exist and be writable), 2 create (the file is created, or emptied, at
 * opening). In the writable modes sdbSave writes the file, and sdbClose writes
 * it once more when anything was changed since opening. A save writes the
 * whole database to a new file in the same folder and then moves it over the
 * old one, so a failed save leaves the previous file whole. That new file is
 * ".NAME.save-PID-N" (NAME the database's file name, PID the saving process);
 * opening in a writable mode and saving remove such files in the database's
 * folder whose process no longer runs (left by a save that was killed).
 *
 * Ownership: the database owns its records; a text returned by a getter
 * belongs to the database and stays valid until that field is changed, its
 * record removed, or the database closed.
 *
 * Threading: one database is used by one thread at a time.
 */
#ifndef TARVEX_SRDB_SPEAKERDB_H
#define TARVEX_SRDB_SPEAKERDB_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

typedef struct SpeakerDbRec *SpeakerDb;

/* Loads a speaker's model from the model path of a record; `user` is the
 * value given to sdbLoadModel, passed through unchanged. Returns the model
 * (whatever the loader makes of it) or null. */
typedef void *(*SdbModelLoader)(const char *path, void *user);

/* Opens the database at `path` (a UTF-8 or any byte path) in mode 0, 1 or 2.
 * Returns a database to be released with sdbClose, or null after a report:
 * code 1 (null path, other mode), code 4 with the path (the file cannot be
 * opened in the mode), code 5 with the path after the cause (the file cannot
 * be read or loaded), code 2 (no memory). */
TARVEX_API SpeakerDb sdbOpen(const char *path, int mode);

/* Saves a changed database of a writable mode (a failed save is reported as
 * in sdbSave), then releases everything; null is ignored. */
TARVEX_API void sdbClose(SpeakerDb db);

/* Releases the database without writing anything, whatever was changed:
 * the file keeps what it held since opening or the last save. Null is
 * ignored. */
TARVEX_API void sdbCloseWithoutSave(SpeakerDb db);

/* Writes every record to the file of a writable-mode database. Returns 1
 * when the file was written, 0 when it was not: a null or read-only database
 * (refused without a report; GetLastErrorCode gives TVX_ERR_PARAM), or a
 * failed save (reported; GetLastErrorReason gives the system's reason, such
 * as "No space left on device"). A failed save
 * reports code 4 with the path, keeps the records in memory and leaves the
 * previous file as it was. A record that would be written as a line under 6
 * characters refuses the save the same way, with code 1 and the detail
 * "record N is shorter than 6 characters: PATH"; lengthen or remove it and
 * save again. */
TARVEX_API int sdbSave(SpeakerDb db);

/* The rule for what a speaker database is: every record starts with an
 * integer speaker ID (blanks around it and a sign allowed) and has at least
 * three fields (ID, name, model path). Returns 0 when every record keeps the
 * rule (an empty or null database too), else the number of the first record
 * that does not, with *why (when `why` is not null) set to a constant text
 * saying how: "does not start with a speaker ID" or "has no model path". No
 * report: a caller that opened a file to use it as a speaker database
 * refuses it with its own message. */
TARVEX_API int sdbFindBadRecord(SpeakerDb db, const char **why);

/* Not implemented: return 0 and change nothing (refused without a report;
 * last error code 3). */
TARVEX_API int sdbSaveAs(SpeakerDb db, const char *path);
TARVEX_API int sdbRemoveSpeaker(SpeakerDb db, int id);

/* The number of records; 0 for null. */
TARVEX_API int sdbSize(SpeakerDb db);

/* Makes record n current and returns n, or returns 0 (cursor unchanged),
 * refused without a report (last error code 1), when n is not 1..size or the
 * database is null. */
TARVEX_API int sdbSelect(SpeakerDb db, int n);
/* Makes the record after the current one current and returns its number;
 * 0 on the last record, on an empty or a null database (an answer, not a
 * failure: the last error stays as it was). */
TARVEX_API int sdbSelectNext(SpeakerDb db);
/* Makes record 1 current; returns 0. Null is ignored. */
TARVEX_API int sdbReset(SpeakerDb db);

/* The field of the current record read as a decimal integer (leading blanks
 * and a sign allowed, reading stops at the first other character; no digits
 * give 0). 0 when there is no such field or record (an answer: no report,
 * the last error stays as it was). */
TARVEX_API int sdbGetIntValue(SpeakerDb db, int field);
/* The field's text, owned by the database; null when there is no such field
 * or record (an answer, as for sdbGetIntValue). */
TARVEX_API const char *sdbGetTextValue(SpeakerDb db, int field);

/* Replace a field of the current record: with the decimal text of the value,
 * or with a copy of the text (null stores an empty text). Return 1, or 0
 * when refused without a report (last error code 1 with a detail saying
 * which, code 2 for memory): null or read-only database, no current record,
 * field out of range, a text holding a comma, CR or LF (the file cannot hold
 * it), no memory. */
TARVEX_API int sdbSetIntValue(SpeakerDb db, int field, int value);
TARVEX_API int sdbSetTextValue(SpeakerDb db, int field, const char *text);

/* Fields 1 (as an integer), 2 and 3 of the current record. */
TARVEX_API int sdbGetSpeakerID(SpeakerDb db);
TARVEX_API const char *sdbGetSpeakerName(SpeakerDb db);
TARVEX_API const char *sdbGetSpeakerModelPath(SpeakerDb db);
TARVEX_API int sdbSetSpeakerID(SpeakerDb db, int id);
TARVEX_API int sdbSetSpeakerName(SpeakerDb db, const char *name);
TARVEX_API int sdbSetSpeakerModelPath(SpeakerDb db, const char *path);

/* Appends a record of `fields` empty texts and makes it current. Returns its
 * number, or 0: refused without a report (null or read-only database; last
 * error code 1), or
 * after code 1 (negative count) or code 2 (no memory; nothing added). Adding
 * alone does not count as a change; setting a field does. */
TARVEX_API int sdbAddRecord(SpeakerDb db, int fields);

/* Removes the current record; the record before it becomes current (record 1
 * when the first was removed). Returns 1, or 0 when refused without a report
 * (null or read-only database, no record; last error code 1). */
TARVEX_API int sdbRemoveRecord(SpeakerDb db);

/* Appends a record of three fields: the ID, the name and the model path (null
 * texts store empty texts), and makes it current. Returns 1; 0 when refused
 * as sdbAddRecord, or when the name or path holds a comma, CR or LF (then
 * nothing is added; refused without a report, last error code 1), or after code 1 (detail "record shorter than 6
 * characters") when the record would be a line too short to read back
 * (ID, name and path of 4 characters together; nothing is added). If a field cannot be stored for lack of memory it
 * returns 0 and the record stays. */
TARVEX_API int sdbAddSpeaker(SpeakerDb db, int id, const char *name, const char *modelPath);

/* A count of the changes to the records since opening: it grows by at least
 * one whenever a record is added or removed or a field is set, and saving
 * does not change it. A caller that keeps something derived from the records
 * reads them again only when the count differs from the one it saw. 0 for
 * null. */
TARVEX_API unsigned long sdbGetChangeCount(SpeakerDb db);

/* Calls loader(model path of the current record, user) and returns its
 * result. Returns null without calling the loader for a null database or
 * loader, or when there is no current record or it has no third field. */
TARVEX_API void *sdbLoadModel(SpeakerDb db, SdbModelLoader loader, void *user);

TARVEX_END_DECLS

#endif
