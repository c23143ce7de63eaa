/* tarvex: audio streams over sound files (libsndfile).
 *
 * A stream is opened on a sound file for reading (mode 0) or writing
 * (mode 1); type 0 (a file stream) is the only type. Reading delivers blocks
 * whose unit depends on the file's sample width (asGetBitsPerSample):
 *    8: bytes of raw sample data (unsigned for 8-bit unsigned PCM),
 *   16: frames of 16-bit signed integers (also every encoding not listed),
 *   24, 32: frames of 32-bit signed integers,
 * a frame being one sample per channel, channels interleaved. Writing takes
 * frames of 16-bit signed integers.
 *
 * Threading: a stream is used by one thread at a time; separate streams may
 * be opened on separate threads at once (each failed open reports its own
 * libsndfile error text).
 */
#ifndef TARVEX_AUDIOSTREAM_H
#define TARVEX_AUDIOSTREAM_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

#define AS_TYPE_FILE 0
#define AS_MODE_READ 0
#define AS_MODE_WRITE 1

typedef struct AudioStreamInfo {
    int format;        /* libsndfile format: major format | sample encoding */
    int channels;
    int sampleRate;    /* Hz */
    int bitsPerSample; /* 8, 16, 24 or 32 */
    int isSigned;      /* 1 signed samples, 0 unsigned */
} AudioStreamInfo;

typedef struct AudioStreamRec *AudioStream;

/* Opens a stream; the caller owns it (asClose).
 * Reading: `info` may be null; otherwise the file's format, channels, rate,
 * sample width and signedness are copied into it.
 * Writing: `info` must not be null; its format, channels and sampleRate
 * describe the new file.
 * Null after a report: code 1 for a type other than 0, a mode other than 0 or
 * 1, writing without info, or a null path; code 2 when memory runs out; a file
 * that cannot be opened or created reports code 4 with libsndfile's text as
 * the detail, then code 1. */
TARVEX_API AudioStream asOpen(int type, int mode, AudioStreamInfo *info, const char *path);

/* Closes the file and releases the stream. Null is ignored. */
TARVEX_API void asClose(AudioStream stream);

/* Reads up to `count` units (see above) into `buffer`, which must hold them,
 * and returns how many were read; fewer than asked sets the end-of-stream flag
 * (a damaged or truncated file ends where its readable data ends). -1: null
 * stream (refused without a report; last error code 1); code 1 for a stream opened for writing, a negative
 * count, or a null buffer with a positive count. */
TARVEX_API int asRead(AudioStream stream, void *buffer, int count);

/* Writes `count` frames of 16-bit signed samples, adds the number written to
 * the size and returns it. -1: null stream (refused without a report; last
 * error code 1); code 1 for a stream
 * opened for reading, a negative count, or a null buffer with a positive
 * count. */
TARVEX_API int asWrite(AudioStream stream, const short *buffer, int count);

/* 1 once a read has returned fewer units than asked, else 0. Null: code 1, 0. */
TARVEX_API int asEndOfStream(AudioStream stream);
/* Reading: the file's frame count (low 32 bits). Writing: frames written so
 * far. Null: code 1, 0. */
TARVEX_API int asGetSize(AudioStream stream);
/* The stream type; null: code 1, 0. */
TARVEX_API int asGetType(AudioStream stream);
/* The mode the stream was opened with (0 reading, 1 writing); null: code 1, 0. */
TARVEX_API int asGetMode(AudioStream stream);
/* Channels, rate and sample width of a stream opened for reading (0 for a
 * stream opened for writing). Null: code 1, 0. */
TARVEX_API int asGetChannels(AudioStream stream);
TARVEX_API int asGetRate(AudioStream stream);
TARVEX_API int asGetBitsPerSample(AudioStream stream);

/* Reads a whole sound file of any format that libsndfile reads (WAV, AIFF,
 * AU, FLAC, Ogg, ...), mixes every channel down to one (their mean) and
 * converts it to `rate` Hz (soxr, high quality; no conversion when the file
 * already has that rate). The samples are doubles on the 16-bit integer
 * scale (full scale is -32768..32767), as the classic engine feeds its
 * extractor.
 * Returns the samples and stores their number in *count; the caller owns the
 * array and releases it with asFreeSamples.
 * Null after one report, whose detail names the file:
 *   code 1: null path or count, or a rate outside 1000..384000;
 *   code 4: the file is missing or not a sound file libsndfile can read
 *           (detail "PATH: libsndfile's reason");
 *   code 5: the file holds no samples, or reading or converting failed;
 *   code 2: memory ran out.
 * Threading: any number of threads may load at once. */
TARVEX_API double *asLoadSamples(const char *path, int rate, int *count);

/* Releases an array returned by asLoadSamples. Null is ignored. */
TARVEX_API void asFreeSamples(double *samples);

TARVEX_END_DECLS

#endif
