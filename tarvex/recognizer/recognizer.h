/* tarvex: recognition over a speaker database — enroll, identify, verify
 * and live identification, with open-set verdicts.
 *
 * Usage (error handling shortened: every call below can fail, see each
 * declaration):
 *
 *   RecConfig config = recDefaultConfig();            // robust profile
 *   RecDb db = recCreate("voices.db", &config);      // or recOpen(...)
 *   RecTrained t = recTrainFile(db, "alice.wav");    // any format and rate
 *   recAdd(db, "Alice", t);                           // alice.mod, record, calibration
 *   recFreeTrained(t);
 *   ...
 *   RecResult *r = recIdentifyFile(db, "who.wav");
 *   if (r != NULL) {
 *       if (r->accepted) printf("%s\n", r->scores[0].name);
 *       else printf("unknown speaker\n");
 *       recFreeResult(r);
 *   } else {
 *       fprintf(stderr, "%s\n", GetLastErrorDetail());
 *   }
 *   recClose(db, 0);
 *
 * This module is the one place where recognition results are made: which
 * profile a database has, how a recording becomes features, how a speaker
 * is enrolled and where its model goes, the calibration file, score
 * normalisation, the threshold and the verdict. The command-line tool and the
 * application are front ends of it.
 *
 * Files. A database NAME.db (srdb/speakerdb.h) holds one record per speaker:
 * ID, name, model file, profile ("" for classic, "robust"; a record whose
 * fourth field holds any other text is classic, as older files may carry
 * text there). A relative model path is taken from the database's folder
 * (and, when no such file is there, from the current folder, where earlier
 * versions wrote models); new models are written into the database's folder
 * under the speaker's name (letters, digits, '-', '_' and '.' kept, others
 * '_', made unique: NAME.mod, NAME-2.mod, ...), first to NAME.mod.new and
 * then moved into place, so a model file is never seen half-written. A
 * robust speaker's plain model (RecConfig.plainModels) is the model file
 * MODEL.plain beside its model (a robust model file with norm=0 low=250
 * high=3500), written the same way just after the model and before the
 * record; it belongs to the model file of that name (one more than a minute
 * older than the model file is a leftover and is not used), is read when a
 * test first needs it, and goes with the model when recRemove deletes it.
 * Where the cohort's plain models ask for own scores (see REC_SCALE_COHORT),
 * the speaker's own score is MODEL.own beside them, the same way: the line
 * "#tarvex-own 1", the number, and the seconds of speech the speaker was
 * enrolled from (files of earlier versions have no seconds).
 * The model store NAME.db.models beside a database of robust speakers holds
 * the same models in binary form for fast opening (RecConfig.modelStore);
 * the text model files stay the files of record, and the store is used only
 * for models whose files have not changed since it was written. The
 * calibration is NAME.db.cal beside the database:
 *   #tarvex-calibration 1
 *   threshold,identify,VALUE,SOURCE     SOURCE: "enrollment" or "default"
 *   threshold,verify,VALUE,SOURCE
 *   target,SCORE,NAME | impostor,SCORE,NAME | nontarget,SCORE,NAME
 * (trials made at enrollment; the thresholds are derived from them), and,
 * once recAddTrial was used, the labelled trials:
 *   labelled,target,SCORE,SECONDS,NAME | labelled,unknown,SCORE,SECONDS,NAME
 * (SCORE on the background cohort's scale against speaker NAME, SECONDS of
 * speech; a score on both codebooks is kept at its offset from that scale's
 * threshold, see recAddTrial). Files with labelled trials are not read by versions of the
 * library that predate them.
 *
 * Scores. Raw scores are distortions: lower is closer. Each raw score is
 * normalised onto one of two scales (REC_SCALE_*, below): against the
 * test's closest other enrolled speakers (three speakers or more), or, for
 * the robust profile, against the library's background cohort (any number
 * of speakers; by default below seven, and at any number when every
 * speaker has a plain model). (The gmm measurement profile's
 * scores are log-likelihood ratios, a scale of their own.) The verdict compares the closest (identification) or the
 * claimed (verification) speaker's normalised score with the threshold:
 * accepted when at or below. Without a scale (a classic database of fewer
 * than three speakers, or no cohort installed) there is no verdict
 * (RecResult.normalised is 0).
 * Large databases are searched in two passes (RecConfig.shortlist): the
 * normalisation needs only the closest speakers, which are among those
 * scored exactly.
 *
 * Failures follow the library's rule: one report through the hook (and the
 * calling thread's last error, errors/errors.h), then the failure value:
 * null for an object, 0 for a yes/no or a position, -1 for a count. Details
 * name the file concerned.
 *
 * Ownership: handles belong to the caller until their close, free or destroy
 * function. Texts inside a RecResult belong to the result; texts a RecDb
 * hands out belong to it and stay valid until the database changes or
 * closes.
 *
 * Threading: a database is used by one thread at a time (it holds the
 * profile's working buffers). A live session is used by one thread at a
 * time and reads its database's models: no other thread may change that
 * database while the session lives. Separate databases may be used on
 * separate threads.
 *
 * Randomness: robust enrollment draws its simulated conditions from the
 * configuration's seed (RpConfig.seed), so the same speech gives the same
 * model. Classic training seeds the C library's generator from the clock,
 * as the classic path always has.
 */
#ifndef TARVEX_RECOGNIZER_H
#define TARVEX_RECOGNIZER_H

#include "errors/errors.h"
#include "robust/robust.h"
#include "srdb/speakerdb.h"

TARVEX_BEGIN_DECLS

/* Profiles (RecConfig.profile): the two that databases store, and three
 * pipelines for measurement that only in-memory databases (recCreate with a
 * null path) may use.
 * REC_PROFILE_GMM: the robust profile's features with mean normalisation;
 * each speaker a Gaussian mixture adapted from the library's background
 * model (gmm/gmm.h; found as gmmOpenDefault finds it, without which the
 * profile cannot be used); scores are log-likelihood ratios against that
 * background, one scale whoever is enrolled (REC_SCALE_BACKGROUND). Not for
 * verdicts users rely on: a voice unlike every background voice (another
 * channel, say) comes out far closer to any enrolled speaker of that kind
 * than to the background, so impostors recorded like the enrolled speakers
 * are accepted. */
#define REC_PROFILE_CLASSIC RP_PROFILE_CLASSIC
#define REC_PROFILE_ROBUST RP_PROFILE_ROBUST
#define REC_PROFILE_BASELINE 3     /* 12 static MFCC, 64-codeword codebook trained to convergence */
#define REC_PROFILE_BASELINE_CMN 4 /* the same with cepstral mean normalisation */
#define REC_PROFILE_GMM 5

/* Opening modes of recOpen. */
#define REC_READ 0
#define REC_WRITE 1

/* Which threshold (recGetThreshold, recSetThreshold). */
#define REC_IDENTIFY 0
#define REC_VERIFY 1

typedef struct RecConfig {
    int profile;         /* profile of a new database (REC_PROFILE_ROBUST); an
                            opened database keeps its own */
    RpConfig robust;     /* parameters of the robust and baseline profiles
                            (rpDefaultConfig); a database's models must have
                            been made with the same feature parameters */
    int cohortSize;      /* rivals a score is normalised against (5) */
    int minTestFrames;   /* fewest feature vectors a test needs (20: 0.2 s
                            of speech) */
    double minEnrollSeconds; /* sound below which an enrollment is "too
                            little" for a good model (10.0 s; see
                            recTrainedEnough); enrollment still works from less */
    int calibrate;       /* 1: enrollment makes calibration trials (the
                            database's thresholds come from them); 0: none,
                            for measurements that set their own threshold (1) */
    int scale;           /* the scale verdicts are made on (REC_SCALE_AUTO) */
    int shortlist;       /* search in two passes (robust and benchmark
                            profiles; classic always scores every speaker):
                            a quick pass ranks every speaker by a summary of
                            its model against a reduced test, and only the
                            best-ranked are scored exactly. -1: automatic,
                            REC_SHORTLIST_AUTO candidates for databases of
                            more than shortlistAbove speakers, every speaker
                            scored exactly otherwise; 0: never; N > 0: always,
                            N candidates (at least cohortSize + 1). The
                            closest speakers are nearly always among the
                            candidates, so the verdict rarely differs from
                            that of scoring every speaker (-1) */
    int shortlistAbove;  /* speakers above which the automatic setting uses
                            the shortlist (2000: below it, scoring 5 s
                            against every speaker takes about 0.1 s) */
    int modelStore;      /* the binary model store NAME.db.models beside a
                            database file, read instead of the text model
                            files that have not changed since and rewritten
                            when one was read: -1 for databases of
                            REC_MODEL_STORE_FROM speakers or more, 0 never, 1
                            always (-1) */
    int plainModels;     /* robust profile: 1 to train each new speaker a
                            second codebook on the same speech, without the
                            utterance normalisation and from the mel filters
                            over 250-3500 Hz (its plain model, file
                            MODEL.plain beside the model file), and to rank
                            a test's 16 closest speakers by both codebooks
                            where every one of them has a plain model (a
                            shortlist then holds 16 at least; a live
                            session: where every speaker has one and no
                            shortlist is used), and, where every speaker
                            has one and the cohort's plain models are
                            installed, to judge on both codebooks (see
                            REC_SCALE_COHORT); 0: recTrain trains none,
                            tests are ranked by raw score and judged on the
                            normalised codebook alone (1) */
} RecConfig;

/* Score scales (RecConfig.scale, RecResult.scale).
 * REC_SCALE_RIVALS: each raw score against the test's scores of the closest
 *   other enrolled speakers (and, for the robust profile, its distance from a
 *   typical distortion); needs three speakers scored, thresholds from the
 *   database's calibration or the profile's defaults.
 * REC_SCALE_COHORT: the robust profile's scores against the library's
 *   background cohort (cohort/cohort.h: decibels closer than the test's
 *   closest background voices; on the cohort's frame scale, each score is
 *   the frame statistic of rpScoreModelsLog, while the speakers are still
 *   ranked by raw score), which does not depend on who is enrolled, so
 *   one speaker gets a verdict too; thresholds stored with the cohort, per
 *   test length. The identify thresholds were chosen for the closest of four
 *   enrolled speakers: among fewer, identification's threshold lies
 *   ln n / ln 4 of the way from the verify threshold (one speaker: the same
 *   question as verifying it) to the stored one. Classic databases have no
 *   cohort: rivals or no verdict.
 *   On both codebooks: where every speaker has a plain model and the
 *   cohort's plain models are installed (the file NAME.plain beside the
 *   cohort file NAME, cohort.h; the same voices' plain models with the
 *   thresholds of this sum), the judged speaker's score, and that of every
 *   speaker whose plain model was scored (the 16 that the plain models rank
 *   and a claimed speaker), is the sum of the normalised codebook's frame
 *   score and the plain model's against the cohort's plain models, judged
 *   at the plain file's thresholds (RecResult.plain is 1). Others keep the
 *   normalised codebook's score alone. Measured with the project's verdict
 *   benchmark, real voices, 4 enrolled, 5 s clean: 67 % of enrolled
 *   speakers named by the normalised codebook alone, 88 % on both, for
 *   98 and 95 % of impostors called unknown; white noise tests lose some
 *   (92 to 77 % named). Where the plain file has the line
 *   "own,WEIGHT,CENTRE" (the installed one does), each such score is also
 *   less WEIGHT x (own score - CENTRE), or with lines
 *   "ownlength,SECONDS,MEDIAN" (the development voices' median own score
 *   for enrollments of that much speech; the installed one has them) less
 *   WEIGHT x (own score - M) + (M - CENTRE), M that median at the seconds
 *   the speaker was enrolled from: the speaker's own score is the last
 *   third of its enrollment speech scored on the cohort's scale against a
 *   model of the rest, taken when it is trained (recTrain) and written
 *   beside its model (MODEL.own) by recAdd; a speaker without one counts
 *   as one of the centre's. Where it has the line "reference,soft,T" (the
 *   installed one does), the normalised codebook's reference in those
 *   scores is taken frame by frame: each frame's soft minimum
 *   -T ln(mean exp(-d / T)) over its distances d in dB to the closest
 *   cohort models, averaged, instead of their mean statistic (93 % named
 *   for 95 % unknown with both, the measurement above).
 * REC_SCALE_AUTO: for a robust database, the cohort below
 *   REC_SCALE_RIVALS_FROM speakers searched and the rivals from there on
 *   (the cohort whatever the size once labelled trials of both kinds hold,
 *   see recAddTrial, or when verdicts are on both codebooks, which name far
 *   more enrolled speakers than the rivals at any size);
 *   for a classic one, the rivals from three speakers on. (Measured with the
 *   project's verdict benchmark: with up to six enrolled speakers the cohort
 *   names more enrolled speakers and calls more impostors unknown than the
 *   rivals do; with many enrolled the rivals let fewer impostors through.)
 * REC_SCALE_BACKGROUND (a result's scale only): the gmm profile's scores,
 *   which are the negated mean log-likelihood ratio of the speaker's model
 *   to the background model; thresholds stored with the background model,
 *   per test length. A gmm database always uses it, whatever
 *   RecConfig.scale asks. */
#define REC_SCALE_AUTO 0
#define REC_SCALE_RIVALS 1
#define REC_SCALE_COHORT 2
#define REC_SCALE_BACKGROUND 3

/* Speakers searched from which the automatic scale of a robust database is
 * the rivals' (unless labelled trials of both kinds hold, or every speaker
 * has a plain model and the cohort's plain models are installed). */
#define REC_SCALE_RIVALS_FROM 7

/* Candidates of the automatic shortlist, and the smallest database the
 * automatic model store is kept for. */
#define REC_SHORTLIST_AUTO 100
#define REC_MODEL_STORE_FROM 100

/* The default configuration (values in parentheses above). */
TARVEX_API RecConfig recDefaultConfig(void);

typedef struct RecDbRec *RecDb;

/* Opens an existing speaker database. REC_READ reads it (never writes its
 * records, models or calibration; the model store may be written);
 * REC_WRITE also lets recAdd, recRemove and recSave change it. The records
 * are checked (sdbFindBadRecord) and their profiles read; the models are
 * loaded when first needed. `config` null uses the defaults; its profile is
 * ignored. Null after a report: code 1 (null path, other mode), code 4 (no
 * such file, or it cannot be opened in the mode; detail the path), code 6
 * (not a speaker database: detail "PATH: record N does not start with a
 * speaker ID" or "... has no model path"; or it mixes the classic and the
 * robust profile; or its calibration file is damaged). */
TARVEX_API RecDb recOpen(const char *path, int mode, const RecConfig *config);

/* Creates a new, empty database file at `path` with config->profile (null:
 * the defaults), writable. Refuses an existing file (code 4, detail "PATH:
 * already exists") so nothing is ever emptied by mistake. A null path makes
 * a database that lives in memory only: models stay in memory, nothing is
 * written, and the benchmark profiles are allowed. Null after a report. */
TARVEX_API RecDb recCreate(const char *path, const RecConfig *config);

/* Uses an open SpeakerDb of the caller's (read-write or read-only) as this
 * module's database: `path` is its file (for the folder of the models and
 * the calibration file). The records are read again from `db` whenever
 * they changed (sdbGetChangeCount), so edits made through it are seen; the module writes records only through
 * recAdd and recRemove (which save `db`) and recSave. The caller keeps
 * owning `db` and closes it after recClose. Null after a report, as recOpen
 * (a bad record or mixed profiles: code 6). */
TARVEX_API RecDb recAttach(SpeakerDb db, const char *path, const RecConfig *config);

/* Releases the database. With `save` not 0 the records are written first
 * (recSave); returns that result. With `save` 0 nothing is written (changes
 * made through recAdd and recRemove were saved when made) and it returns 1.
 * An attached SpeakerDb is not closed. Null is ignored (returns 1). */
TARVEX_API int recClose(RecDb db, int save);

/* Writes the records (sdbSave). 1 when written, 0 after a report (read-only
 * or in-memory database: code 1; a failed write: code 4, with the system's
 * reason in GetLastErrorReason). */
TARVEX_API int recSave(RecDb db);

/* The records, for reading and editing with the sdb functions. Owned by the
 * database; null for an in-memory database (which has no file). */
TARVEX_API SpeakerDb recGetSpeakerDb(RecDb db);

/* The database's file path as given ("" for an in-memory database). */
TARVEX_API const char *recGetPath(RecDb db);

/* The database's profile (REC_PROFILE_*); for a database without speakers,
 * the profile its next speaker gets (the configuration's). 0 for null. */
TARVEX_API int recGetProfile(RecDb db);

/* The name of a profile: "classic", "robust", "baseline", "baseline-cmn", "gmm";
 * null for another value. recProfileFromName is the reverse (0 for an
 * unknown name). No reports. */
TARVEX_API const char *recProfileName(int profile);
TARVEX_API int recProfileFromName(const char *name);

/* The sample rate (Hz) the profile works at; recordings of other rates are
 * converted. */
TARVEX_API int recGetSampleRate(RecDb db);

typedef struct RecSpeaker {
    int id;                /* the record's speaker ID */
    const char *name;      /* as stored */
    const char *modelPath; /* as stored in the record */
    const char *modelFile; /* where the model file is looked for */
    int modelLoaded;       /* 1 once its model is in memory, 0 otherwise */
} RecSpeaker;

/* The number of speakers (records); -1 for null. */
TARVEX_API int recGetSpeakerCount(RecDb db);

/* Speaker n (1-based, in record order) into *out; 1, or 0 after code 1 when
 * n is out of range. The texts belong to the database (valid until it
 * changes or closes). */
TARVEX_API int recGetSpeaker(RecDb db, int n, RecSpeaker *out);

/* The position (1-based) of the first speaker of that name; 0 when there is
 * none (no report). */
TARVEX_API int recFindSpeaker(RecDb db, const char *name);

/* Loads the models not yet in memory. Returns how many speakers have a
 * model afterwards. A model that cannot be loaded is reported (code 5,
 * detail "MODEL FILE: model file of speaker NAME is missing" or "...: not a
 * PROFILE model file (speaker NAME)"); with `strict` not 0 the first such
 * failure ends the call with -1, otherwise that speaker stays without a
 * model and takes no part in scoring. -1 after code 1 for null. */
TARVEX_API int recLoadModels(RecDb db, int strict);

/* ---- Enrollment ---- */

typedef struct RecTrainedRec *RecTrained;

/* Trains a speaker model from samples on the 16-bit scale at `rate` Hz
 * (converted to the profile's rate), and makes the calibration trials of
 * the speech against the speakers enrolled so far (their models are loaded
 * for it; speakers whose model cannot be loaded are left out of the
 * trials). Nothing is written. Null after a report: code 1 (bad arguments),
 * code 32 with the detail "too little speech to enroll" when the speech
 * holds fewer feature vectors than a model needs, code 2. */
TARVEX_API RecTrained recTrain(RecDb db, const double *samples, int count, int rate);

/* As recTrain, from sound files (any format libsndfile reads, any rate,
 * channels mixed down), their speech put together in order. A file that
 * cannot be read is reported (code 4 or 5, detail naming it) and ends the
 * call with null. */
TARVEX_API RecTrained recTrainFiles(RecDb db, const char *const *paths, int count);
TARVEX_API RecTrained recTrainFile(RecDb db, const char *path);

/* Seconds of sound the model was trained on, and whether that was enough for
 * a good model (config.minEnrollSeconds of sound at least). */
TARVEX_API double recTrainedSeconds(RecTrained trained);
TARVEX_API int recTrainedEnough(RecTrained trained);

/* Writes the model beside the database, adds the speaker's record (ID one
 * more than the largest, the name, the model's file name, the profile),
 * saves the records and updates the calibration file, in that order: a
 * record never names a model that is not on disk. Returns the new speaker's
 * position (1-based), or 0 after a report: code 1 (null, read-only
 * database, a name that is empty or holds a comma, CR or LF, a name already
 * enrolled, a model of another profile than the database's), code 4 (a file
 * cannot be written; the system's reason in GetLastErrorReason). On failure
 * nothing stays: no model file, no record, the files as they were. The
 * trained model is copied; `trained` may be freed afterwards. A failed
 * calibration update (code 4) leaves the speaker enrolled and returns its
 * position all the same, after the report. */
TARVEX_API int recAdd(RecDb db, const char *name, RecTrained trained);

/* Releases a trained model; null is ignored. */
TARVEX_API void recFreeTrained(RecTrained trained);

/* Removes speaker n (1-based) and its calibration trials, saves the records
 * and the calibration file; with `deleteModel` not 0 the model file and its
 * plain model file are removed too (after the records were saved). 1, or 0 after a report: code
 * 1 (null, read-only, n out of range), code 4 (the records cannot be saved:
 * the speaker stays, in memory and on disk). */
TARVEX_API int recRemove(RecDb db, int n, int deleteModel);

/* ---- Identification and verification ---- */

typedef struct RecScore {
    int speaker;      /* position (1-based) of the speaker in the database */
    int id;           /* its speaker ID */
    const char *name; /* its name (owned by the result) */
    double raw;       /* the distortion, lower is closer */
    double score;     /* the normalised score the verdict uses; equal to raw
                         when the result is not normalised */
} RecScore;

typedef struct RecResult {
    int count;         /* speakers scored: every speaker with a model, or
                          the shortlist of them (see `shortlisted`) */
    RecScore *scores;  /* count entries, closest first (lowest raw score;
                          ties in record order; where plain models rank
                          the test, see RecConfig.plainModels, the closest
                          16 by raw score are ordered by ln raw + ln of
                          the plain model's distortion) */
    int normalised;    /* 1 when the scores are normalised (on the scale
                          `scale` names) and a verdict was made */
    double threshold;  /* the threshold the verdict used */
    int calibrated;    /* 1 when the threshold comes from the database's
                          calibration, 0 for the profile's default or one set
                          with recSetThreshold */
    int accepted;      /* identification: the closest speaker is accepted
                          (known); verification: the claim is accepted */
    int claimed;       /* verification: index in scores of the claimed
                          speaker; -1 for identification */
    int frames;        /* feature vectors the test gave */
    double seconds;    /* length of the test in seconds */
    int scale;         /* REC_SCALE_RIVALS or REC_SCALE_COHORT when
                          normalised, 0 otherwise */
    int searched;      /* speakers with a model the search considered */
    int shortlisted;   /* 1 when only a shortlist of them was scored exactly
                          (RecConfig.shortlist): scores then hold those
                          `count` speakers, closest first; 0 when every one
                          was */
    int plain;         /* 1 when the verdict is on both codebooks (see
                          REC_SCALE_COHORT): the judged speaker's score and
                          those of the speakers scored by their plain models
                          too are the sum of both codebooks' cohort scores,
                          and the threshold is that scale's; 0 otherwise */
} RecResult;

/* Identifies samples (16-bit scale, `rate` Hz, converted to the profile's
 * rate) against every speaker with a model (recLoadModels(db, 0) is done
 * first), through a shortlist in a large database (RecConfig.shortlist). Null after a report: code 1 (bad arguments; no speaker with a
 * model), code 7 with the detail "too short to score: S s of sound, F
 * frames of speech (N needed)", code 2. */
TARVEX_API RecResult *recIdentify(RecDb db, const double *samples, int count, int rate);
/* As recIdentify, from a sound file. Code 4 or 5 naming the file when it
 * cannot be read. */
TARVEX_API RecResult *recIdentifyFile(RecDb db, const char *path);

/* Verifies the claim that the speech is speaker n's (1-based): the result of
 * identification with `claimed` set, and `accepted` when the claimed
 * speaker's normalised score is at or below the verify threshold. Null after
 * a report, as recIdentify; code 1 also when speaker n has no model. */
TARVEX_API RecResult *recVerify(RecDb db, int n, const double *samples, int count, int rate);
TARVEX_API RecResult *recVerifyFile(RecDb db, int n, const char *path);

/* Releases a result; null is ignored. */
TARVEX_API void recFreeResult(RecResult *result);

/* ---- Thresholds ---- */

/* The threshold in force for REC_IDENTIFY or REC_VERIFY; *calibrated (when
 * not null) 1 when it comes from the calibration's trials. The value set with
 * recSetThreshold wins. A robust database judged on the background cohort's
 * scale (see REC_SCALE_AUTO: its number of speakers, its labelled trials and
 * its plain models decide) gets that scale's threshold for a test of 4 s of
 * speech, moved by its labelled trials (on both codebooks: the plain
 * cohort's stored threshold, see REC_SCALE_COHORT); a gmm database the background model's default for 4 s of speech (a
 * result carries the threshold used for its own length). NaN after code 1
 * for null or another kind. */
TARVEX_API double recGetThreshold(RecDb db, int kind, int *calibrated);
/* The scale the database's verdicts are made on now, for a test among all
 * its speakers with a model, which is the scale of recGetThreshold's values:
 * REC_SCALE_COHORT, REC_SCALE_RIVALS or REC_SCALE_BACKGROUND (see
 * RecConfig.scale); 0 when such a test gets no verdict (a classic database
 * of fewer than three speakers with models; the cohort's scale asked for
 * where there is no cohort), and after code 1 (null) or a report (a records
 * file that is no speaker database). */
TARVEX_API int recGetScale(RecDb db);
/* Uses `value` as the threshold of that kind for this handle from now on,
 * whichever scale a result is on (not written to the calibration file,
 * which keeps what its trials say).
 * 1, or 0 after code 1 (null, other kind, a value that is not finite). */
TARVEX_API int recSetThreshold(RecDb db, int kind, double value);
/* Recomputes both thresholds from the calibration's trials (or the
 * profile's defaults), dropping values set with recSetThreshold, and, for a
 * writable database with a file, rewrites the calibration file. 1, or 0
 * after a report (code 4 for a file that cannot be written). */
TARVEX_API int recRecalibrate(RecDb db);

/* ---- Labelled trials ----
 *
 * The cohort scale's thresholds (stored with the background cohort, chosen on
 * the project's development voices) can be fitted to the voices, microphones
 * and rooms of a database with recordings whose speaker is known: speech of
 * an enrolled speaker (a target trial) or of someone nobody enrolled (an
 * unknown trial). Each is identified on the cohort's scale when added and its
 * normalised score kept in the calibration file: against the named speaker,
 * or, for an unknown voice, against the closest speaker then. The cohort
 * scale does not depend on who else is enrolled, so a trial holds as long as
 * the speaker it was scored against is enrolled (by name): removing that
 * speaker, or its record (recAttach's owner may), takes the trial along, and
 * a speaker enrolled later under the name starts without it. (An unknown
 * voice that is enrolled later still counts as unknown: clear the trials
 * then.) With at least one trial of each kind, both thresholds of the
 * cohort scale move by one shift: the offset from the stored identify
 * threshold (at each trial's length) that best separates the targets from
 * the unknown voices, drawn towards no shift as if the stored thresholds were
 * two more trials of each kind (n / (n + 2) of it, n the fewer of the two
 * kinds), so that a few trials move it a little and many move it to what
 * they show. Results on the cohort scale are then `calibrated`. A database
 * with both kinds is judged on the cohort's scale however many speakers it
 * has (REC_SCALE_AUTO; REC_SCALE_RIVALS still asks for the rivals'); a live
 * session keeps the scale it was created with. Trials judged on both
 * codebooks are kept at their offset from that scale's identify threshold
 * (placed against the cohort's), so the one shift serves both scales; the
 * sum spreads wider than the normalised codebook's score alone, so a shift
 * from trials of one scale moves the other's thresholds relatively more or
 * less. Measured with the project's
 * verdict benchmark (see the README): one 5 s recording of each of 4
 * enrolled speakers and of 2 other voices raise the lowest rate over the
 * conditions from 39.9 to 59.5 % on the real test voices and from 71.1 to
 * 73.7 % on the synthetic ones; on the development voices, on which the
 * stored thresholds were chosen, they can also lower it (real: 75.6 to
 * 72.1 %). */

/* Adds a labelled trial: the samples (16-bit scale, `rate` Hz) are speech of
 * the enrolled speaker `name`, or, with name null or "", of a voice nobody
 * enrolled. A writable database with a file writes its calibration file; one
 * opened for reading or in memory keeps the trial for this handle only.
 * 1, or 0 after a report: code 1 (null or empty samples; no such speaker, or
 * one without a model; not a robust database, or no background cohort
 * installed), code 7 (too little speech, as recIdentify), code 4 (the
 * calibration file cannot be written; the trial is not kept). `score`, when
 * not null, gets the trial's normalised score (on both codebooks where the
 * verdict is; the file then keeps its offset from that scale's threshold,
 * placed against the cohort's). */
TARVEX_API int recAddTrial(RecDb db, const char *name, const double *samples, int count, int rate, double *score);
/* As recAddTrial, from a sound file (codes 4 and 5 naming it). */
TARVEX_API int recAddTrialFile(RecDb db, const char *name, const char *path, double *score);
/* Labelled trials that hold (scored against a speaker enrolled now):
 * returns their number and, where not null, sets *targets and *unknown; -1
 * after a report (code 1 for null; records that cannot be read). */
TARVEX_API int recGetTrialCount(RecDb db, int *targets, int *unknown);
/* The shift the labelled trials give the cohort scale's thresholds (0
 * without a trial of each kind, or without the cohort); NaN after code 1. */
TARVEX_API double recGetTrialShift(RecDb db);
/* Drops every labelled trial; a writable database with a file rewrites its
 * calibration file. 1, or 0 after a report (code 1, code 4; the trials are
 * then kept). */
TARVEX_API int recClearTrials(RecDb db);

/* ---- Live identification ---- */

typedef struct RecLiveRec *RecLive;

/* A live session over the database's speakers with a model (loaded now,
 * recLoadModels(db, 0)). Blocks of samples at the profile's rate go in
 * (recLiveFeed); the current ranking and verdict come out (recLiveResult).
 * Classic: each block's feature vectors are scored against every model and
 * each speaker's score is the running mean of its block scores since the
 * start or the last reset. Robust: the features run through a stream
 * (rpStream*) and the last 10 s of speech are scored as one test. When the
 * latest second of speech has a clear leader of its own (a distortion at
 * least 5 % below the window leader's there), another speaker has started:
 * the older speech is forgotten, so the ranking follows a new speaker within
 * about 1-2 s instead of once that speaker fills most of the window. Each
 * frame's distances are computed once, so a block costs its own frames
 * only, and large databases go through a shortlist as recIdentify does
 * (memory: 4 bytes per exactly scored speaker and frame of the 10 s). With
 * plain models (RecConfig.plainModels) and no shortlist, a second stream
 * gives their features and the window's closest speakers are ranked by both
 * codebooks as recIdentify ranks a test (memory twice as much), and the
 * latest second's leader is judged by both too (ln raw + ln plain at least
 * 2 ln 0.95 below the window leader's). Where the verdict is on the
 * background cohort's scale, the window's distances to the cohort's models
 * (and to their plain models) are kept the same way, so a block costs its
 * own frames there too.
 * Null after a report: code 1 (null, no speaker with a model), code 2. */
TARVEX_API RecLive recLiveCreate(RecDb db);
/* Feeds one block. Returns 1 when the block was scored and the ranking
 * changed, 0 when it brought too little speech to score (no report), -1
 * after a report (code 1, code 2). */
TARVEX_API int recLiveFeed(RecLive live, const double *samples, int count);
/* The current ranking and verdict (as recIdentify gives them), or null
 * without a report before anything was scored (GetLastErrorCode gives
 * TVX_ERR_PARAM). */
TARVEX_API RecResult *recLiveResult(RecLive live);
/* Forgets every block fed so far. */
TARVEX_API void recLiveReset(RecLive live);
/* Releases the session; null is ignored. */
TARVEX_API void recLiveDestroy(RecLive live);

TARVEX_END_DECLS

#endif
