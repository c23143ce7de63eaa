/* tarvex: the robust recognition profile.
 *
 * A second recognition path beside the classic one (dsp/mfcc + srmodel/vq),
 * built to hold up under noise and band-limited (telephone) channels:
 *
 *   samples -> pre-emphasis -> Hamming window -> power spectrum -> log mel
 *   energies -> DCT (c1..cN, c0 left out) -> deltas and delta-deltas, and
 *   the frame's pitch -> speech frames chosen by energy -> mean and variance
 *   normalisation
 *   -> one codebook per speaker, trained on the enrollment speech and on
 *   copies of it passed through simulated conditions, one kind per copy in
 *   turn (noise of a random colour and level; a telephone band, sometimes a
 *   coarse codec, a little noise; noise; reverberation with noise), drawn
 *   from ranges with the configuration's seed, the same for any length.
 *
 * Scores follow the library's convention for codebooks: the mean over the
 * utterance's speech frames of the squared Euclidean distance to the nearest
 * codeword; lower is closer; -1.0 means failure. Robust and classic scores
 * are not comparable.
 *
 * Profiles. The library knows two: RP_PROFILE_CLASSIC (the MFCC + VQ path of
 * dsp/mfcc and srmodel/vq, model files written by vqSaveModel) and
 * RP_PROFILE_ROBUST (this module). Their names, as stored in files, are
 * "classic" and "robust".
 *
 * Model file. The first line names the profile and every parameter that
 * shapes the features and the codebook, as space-separated key=value pairs:
 *   #tarvex-model robust 1 rate=8000 frame=200 shift=80 fft=256 preemph=0.97
 *     filters=24 low=100 high=3800 cepstra=12 deltas=2 deltawin=2 speech=30
 *     norm=2 pitch=8 tempo=0 window=300 codewords=128 dim=37
 * (one line; the 1 is the format version). Then one codeword per line, dim
 * values in "%.7g" form, "C" locale. The classic loaders (fvsLoad,
 * vqLoadModel) refuse such a file with code 6; rpLoadModel refuses a classic
 * model file, and a robust model whose feature parameters differ from the
 * profile's, with code 6.
 *
 * Databases. A speaker database (srdb/speakerdb.h) records its profile in the
 * fourth field of each speaker record: empty for classic (as the application
 * has always written it), the text "robust" for robust. rpDbGetProfile and
 * rpDbSetProfile read and write it. A database whose records all say the same
 * has that profile; a database without records has none yet.
 *
 * Ownership: every handle returned here belongs to the caller until its
 * destroy function; vector sets returned here belong to the caller
 * (fvsDestroy).
 *
 * Threading: a profile holds working buffers, so one profile is used by one
 * thread at a time; separate profiles may be used on separate threads. Models
 * are only read by scoring: several threads may score against the same model
 * with their own profiles. A stream is used by one thread at a time. Nothing
 * here uses a global random generator; results depend only on the inputs and
 * the configuration (seed included).
 */
#ifndef TARVEX_ROBUST_ROBUST_H
#define TARVEX_ROBUST_ROBUST_H

#include "errors/errors.h"
#include "fvector/fvector.h"
#include "srdb/speakerdb.h"

TARVEX_BEGIN_DECLS

#define RP_PROFILE_CLASSIC 1
#define RP_PROFILE_ROBUST 2

/* Normalisation of the features (RpConfig.normalisation). */
#define RP_NORM_NONE 0 /* none */
#define RP_NORM_CMN 1  /* mean removed */
#define RP_NORM_CMVN 2 /* mean removed, variance scaled to 1 */
#define RP_NORM_CMVN_STATIC 3 /* mean removed; each cepstrum and its deltas
                                 divided by that cepstrum's spread, so that
                                 the dynamics keep their size (speech rate) */
#define RP_NORM_WARP 4 /* feature warping: each value replaced by the
                          standard normal quantile of its rank among the
                          utterance's (a stream: the running window's) */

typedef struct RpConfig {
    int sampleRate;        /* Hz of the samples given (8000) */
    int frameLength;       /* samples per analysis frame (200 = 25 ms) */
    int frameShift;        /* samples between frame starts (80 = 10 ms) */
    int fftSize;           /* power of two, not below frameLength (256) */
    double preEmphasis;    /* y[n] = x[n] - a x[n-1]; 0 for none (0.97) */
    int filters;           /* mel filters (24) */
    double lowHz;          /* lower edge of the first mel filter (100) */
    double highHz;         /* upper edge of the last mel filter (3800) */
    int cepstra;           /* cepstral coefficients c1..cN kept, c0 dropped (12) */
    int deltaOrder;        /* 0 static only, 1 + deltas, 2 + delta-deltas (2) */
    int deltaWindow;       /* frames each side in the delta regression (2) */
    double speechRangeDb;  /* frames whose energy lies more than this many dB
                              below the utterance's loud level are not used;
                              0 keeps every frame (30) */
    int normalisation;     /* RP_NORM_* (RP_NORM_CMVN) */
    double pitchWeight;    /* when above 0, each vector ends with one more
                              value: this weight times ln(F0 / 150 Hz) for a
                              voiced frame, 0 for an unvoiced one; never
                              normalised (8) */
    double tempoWeight;    /* when above 0 (needs deltaOrder >= 1), each
                              vector ends with one more value: this weight
                              times ln(10 x the ratio of the deltas' variance
                              to the cepstra's), over the utterance (a
                              stream: the running window), which grows with
                              the speech rate; never normalised (0) */
    int runningWindow;     /* frames of history of a stream's running
                              normalisation (300 = 3 s) */
    double scoreTrim;      /* fraction of an utterance's frames, the farthest
                              from the model, left out of its score (0) */
    int codebookSize;      /* codewords per speaker, a power of two (128) */
    int conditions;        /* simulated copies of the enrollment speech; 0 for
                              clean enrollment only (4) */
    unsigned int seed;     /* seed of the simulated conditions and of any
                              random choice in training (1) */
    int maxIterations;     /* GLA iterations per codebook size (10) */
    double threshold;      /* GLA stops when the distortion improves by less
                              than this fraction (0.001) */
} RpConfig;

typedef struct RpProfileRec *RpProfile;
typedef struct RpModelRec *RpModel;
typedef struct RpStreamRec *RpStream;

/* The default configuration (the values in parentheses above). */
TARVEX_API RpConfig rpDefaultConfig(void);

/* A profile prepared for the configuration (null: the defaults): filters,
 * window and transform plan are made here once. Null after code 1 (a value
 * out of range: rates and sizes above 0, fftSize a power of two not below
 * frameLength, 0 <= lowHz < highHz <= rate / 2, cepstra < filters,
 * codebookSize a power of two of at least 2) or code 2 (memory). Release it
 * with rpDestroy. */
TARVEX_API RpProfile rpCreate(const RpConfig *config);
/* Releases the profile (not its models or streams); null is ignored. */
TARVEX_API void rpDestroy(RpProfile profile);
/* Copies the profile's configuration into *config. 1, or 0 after code 1. */
TARVEX_API int rpGetConfig(RpProfile profile, RpConfig *config);
/* The dimension of the profile's feature vectors (cepstra x (1 + deltaOrder),
 * plus 1 with a pitch weight, plus 1 with a tempo weight);
 * 0 after code 1 for a null profile. */
TARVEX_API int rpGetDimension(RpProfile profile);

/* Features of a whole utterance (samples in the 16-bit range, at the
 * profile's rate): speech frames only, normalised over the utterance. A set
 * with no vectors when no frame holds speech (or the utterance is shorter
 * than a frame). The caller owns the set. Null after code 1 (null profile,
 * null samples with count > 0, count < 0) or code 2. */
TARVEX_API FVectorSet rpExtract(RpProfile profile, const double *samples, int count);

/* Reads a sound file (any format libsndfile reads; channels are averaged) at
 * the profile's rate and returns its samples, scaled to the 16-bit range, in
 * a new array of *count doubles that the caller releases with rpFreeSamples
 * (asLoadSamples at the profile's rate, for a file already at that rate).
 * Null after code 4 (cannot open, detail the path), code 1 (another rate,
 * detail the path), code 5 (no samples, or reading failed) or code 2. */
TARVEX_API double *rpReadSamples(RpProfile profile, const char *path, int *count);
/* Releases an array from rpReadSamples; null is ignored. */
TARVEX_API void rpFreeSamples(double *samples);

/* A model of the speaker from enrollment speech: the speech itself and
 * `conditions` simulated copies, codebook grown by splitting to codebookSize
 * with GLA iterations at each size. Deterministic for the configuration.
 * Null after code 1 (arguments), code 32 (too little speech: fewer speech
 * frames than codewords) or code 2. The caller owns the model. */
TARVEX_API RpModel rpEnroll(RpProfile profile, const double *samples, int count);
/* The vectors rpEnroll trains a model on: the features of the enrollment
 * speech (as rpExtract gives them) followed by those of its `conditions`
 * simulated copies. Deterministic for the configuration. The caller owns
 * the set; null after code 1 (arguments) or code 2. */
TARVEX_API FVectorSet rpExtractEnrollment(RpProfile profile, const double *samples, int count);
/* A model trained from given feature vectors (of the profile's dimension),
 * without simulated conditions. Null after code 1 or 32. */
TARVEX_API RpModel rpTrain(RpProfile profile, FVectorSet vectors);
/* Releases a model; null is ignored. */
TARVEX_API void rpDestroyModel(RpModel model);
/* The model's codewords as a new vector set owned by the caller; null after
 * code 1 or 2. */
TARVEX_API FVectorSet rpGetCodebook(RpModel model);

/* The score of the vectors against the model (see above): 0.0 or more, lower
 * is closer; -1.0 after code 1 (null argument, no vectors, dimension or
 * parameters of the model other than the profile's). */
TARVEX_API double rpScore(RpProfile profile, RpModel model, FVectorSet vectors);
/* Scores the vectors against `count` models at once (faster than one call
 * per model) into scores[0..count-1]. Returns count, or -1 after code 1
 * (as rpScore, for any of the models) or code 2; scores are then undefined.
 * Uses the profile's working buffers: one call per profile at a time. */
TARVEX_API int rpScoreModels(RpProfile profile, const RpModel *models, int count, FVectorSet vectors,
                             double *scores);
/* The frame-level statistic of the vectors against `count` models into
 * logScores[0..count-1]: the mean over the vectors of 10 log10 of the squared
 * distance to the model's nearest codeword (distances below RP_LOG_FLOOR
 * count as RP_LOG_FLOOR), in dB; lower is closer. Unlike rpScoreModels' mean
 * distance, every frame weighs alike, however far it lies from every model
 * (a frame that fits no voice moves all models' statistics together), which
 * is what a comparison with other voices' models needs (cohort/cohort.h).
 * scoreTrim does not apply. Returns count, or -1 as rpScoreModels. */
TARVEX_API int rpScoreModelsLog(RpProfile profile, const RpModel *models, int count, FVectorSet vectors,
                                double *logScores);
#define RP_LOG_FLOOR 1e-3

/* Writes the model file (first line, then codewords; see above). 1, or 0
 * after code 1 (null) or code 4 (cannot write, detail the path). */
TARVEX_API int rpSaveModel(RpModel model, const char *path);
/* Reads a model file written by rpSaveModel for a profile of the same feature
 * and codebook parameters. Null after code 4 (cannot open, detail the path),
 * code 6 (not a robust model file, a classic one included, or parameters
 * other than the profile's; detail the path) or code 2. */
TARVEX_API RpModel rpLoadModel(RpProfile profile, const char *path);

/* Which profile a model file holds: RP_PROFILE_ROBUST for a file that starts
 * with the robust first line, RP_PROFILE_CLASSIC for a file that reads as a
 * classic vector set, 0 after code 4 (cannot open) or code 6 (neither). */
TARVEX_API int rpFileProfile(const char *path);
/* "classic" or "robust" for RP_PROFILE_CLASSIC / RP_PROFILE_ROBUST; null for
 * anything else (no report). The text is static. */
TARVEX_API const char *rpProfileName(int profile);
/* The profile of a name ("classic", "robust"); 0 for anything else (no
 * report). */
TARVEX_API int rpProfileFromName(const char *name);

/* The profile of the database's current record, read from its fourth field:
 * RP_PROFILE_ROBUST for "robust"; RP_PROFILE_CLASSIC when the field is
 * empty, missing or holds any other text (records of the classic path keep
 * whatever their fourth field holds); 0 when there is no current record
 * (refused without a report; last error code 1). */
TARVEX_API int rpDbGetProfile(SpeakerDb db);
/* Records the profile in the current record's fourth field: an empty text
 * for classic, "robust" for robust. The record needs four fields (the
 * application's records have them; sdbAddRecord(db, 4)). 1, or 0 after
 * code 1 (unknown profile, null database) or when the database refuses the
 * change (read-only, no current record, fewer fields: no report). */
TARVEX_API int rpDbSetProfile(SpeakerDb db, int profile);

/* Real-time use: a stream turns consecutive blocks of samples (any size, for
 * example the application's 1600-sample blocks) into features frame by frame,
 * carrying the frame overlap and the delta context from block to block, and
 * normalises them with a running mean and variance over the last
 * runningWindow speech frames (the first frames use what has been seen so
 * far). Speech frames are chosen against a running loud level. The stream
 * keeps its own buffers; the profile may be destroyed after rpStreamCreate.
 * Null after code 1 or 2. */
TARVEX_API RpStream rpStreamCreate(RpProfile profile);
/* Releases the stream; null is ignored. */
TARVEX_API void rpStreamDestroy(RpStream stream);
/* Forgets all history (samples, levels, running statistics). */
TARVEX_API void rpStreamReset(RpStream stream);
/* Feeds a block and returns the features of the speech frames completed by
 * it (a set with no vectors when none), owned by the caller. Features lag
 * the input by deltaOrder x deltaWindow frames. Null after code 1 or 2. */
TARVEX_API FVectorSet rpStreamFeed(RpStream stream, const double *samples, int count);

TARVEX_END_DECLS

#endif
