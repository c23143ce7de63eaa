/* Speaker recognition with tarvex, from a program of your own.
 *
 *   identify_example DB NAME1 FILE1 NAME2 FILE2 NAME3 FILE3 CLAIM TEST...
 *
 * creates the speaker database DB (it must not exist yet), enrolls three
 * speakers from their recordings (any format libsndfile reads, any rate),
 * then, for each TEST recording, says who speaks (or "unknown"), lists every
 * speaker's scores and checks the claim that speaker CLAIM speaks.
 *
 * Build it against the installed library:
 *   cc -std=c99 identify_example.c $(pkg-config --cflags --libs tarvex)
 *
 * Every library call that fails says why through the calling thread's last
 * error (GetLastErrorCode, GetLastErrorDetail); the library's own report on
 * standard error is switched off here so that the program speaks for itself.
 */
#include <stdio.h>

#include "errors/errors.h"
#include "recognizer/recognizer.h"

#define SPEAKERS 3

/* The error hook: stay quiet, the caller reads the last error instead. */
static int quiet(int code, const char *detail, const char *file, int line) {
    (void)code;
    (void)detail;
    (void)file;
    (void)line;
    return 0;
}

/* "PROGRAM: WHAT: the library's message (detail)" on standard error. */
static int complain(const char *what) {
    const char *detail = GetLastErrorDetail();
    fprintf(stderr, "identify_example: %s: %s%s%s%s\n", what, GetErrorString(GetLastErrorCode()),
            detail[0] != '\0' ? " (" : "", detail, detail[0] != '\0' ? ")" : "");
    return 1;
}

static int enroll(RecDb db, const char *name, const char *file) {
    RecTrained trained = recTrainFile(db, file);
    int position;
    if (trained == NULL) return complain(file);
    printf("enrolled %s from %s (%.1f s of sound%s)\n", name, file, recTrainedSeconds(trained),
           recTrainedEnough(trained) ? "" : ", too little for a good model");
    position = recAdd(db, name, trained);
    recFreeTrained(trained);
    return position == 0 ? complain(name) : 0;
}

/* Who speaks in the test, and every speaker's scores, closest first. */
static int identify(RecDb db, const char *file) {
    RecResult *r = recIdentifyFile(db, file);
    int i;
    if (r == NULL) return complain(file);
    if (r->normalised)
        printf("identify %s: %s (score %.3f, threshold %.3f)\n", file, r->accepted ? r->scores[0].name : "unknown",
               r->scores[0].score, r->threshold);
    else
        printf("identify %s: closest %s (no verdict with fewer than three speakers)\n", file, r->scores[0].name);
    for (i = 0; i < r->count; ++i)
        printf("  %d %s score %.3f distortion %.4f\n", i + 1, r->scores[i].name, r->scores[i].score,
               r->scores[i].raw);
    recFreeResult(r);
    return 0;
}

/* Whether the claimed speaker speaks in the test. */
static int verify(RecDb db, const char *claim, const char *file) {
    const int n = recFindSpeaker(db, claim);
    RecResult *r;
    if (n == 0) {
        fprintf(stderr, "identify_example: no speaker named %s\n", claim);
        return 1;
    }
    r = recVerifyFile(db, n, file);
    if (r == NULL) return complain(file);
    printf("verify %s as %s: %s (score %.3f, threshold %.3f)\n", file, claim, r->accepted ? "accept" : "reject",
           r->scores[r->claimed].score, r->threshold);
    recFreeResult(r);
    return 0;
}

int main(int argc, char **argv) {
    RecConfig config;
    RecDb db;
    int i, status = 0;
    if (argc < 2 + 2 * SPEAKERS + 2) {
        fprintf(stderr, "usage: identify_example DB NAME1 FILE1 NAME2 FILE2 NAME3 FILE3 CLAIM TEST...\n");
        return 2;
    }
    SetReportError(quiet);

    config = recDefaultConfig(); /* the robust profile */
    db = recCreate(argv[1], &config);
    if (db == NULL) return complain(argv[1]);
    for (i = 0; i < SPEAKERS && status == 0; ++i) status = enroll(db, argv[2 + 2 * i], argv[3 + 2 * i]);
    for (i = 2 + 2 * SPEAKERS + 1; i < argc && status == 0; ++i) {
        status = identify(db, argv[i]);
        if (status == 0) status = verify(db, argv[2 + 2 * SPEAKERS], argv[i]);
    }
    if (!recClose(db, 0) && status == 0) status = complain(argv[1]);
    return status;
}
