/* tarvex: comma-separated lines.
 *
 * A comma separates fields and nothing else is special: no quoting, no
 * escaping, no trimming; blanks, quotes and line-end characters belong to the
 * field, and a field cannot hold a comma.
 *
 * Length convention of csvParseLine, csvParseLineNoMem and csvWriteLine: a
 * line is handed over with one extra position at its end, the place of its
 * terminator, and the length counts it. The character at position length-1 is
 * never part of a field; it only ends the last field. So the text "a,b" is
 * passed with length 4 and gives the fields "a" and "b".
 *
 * Threading: a line is used by one thread at a time.
 */
#ifndef TARVEX_CSV_H
#define TARVEX_CSV_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

/* A parsed line, read and changed directly by its users. items[0] to
 * items[count-1] are the fields in order, each a zero-terminated text or null.
 * The line owns its texts; they are allocated with malloc and released with
 * free by csvDestroy, so a caller that replaces an item frees the old text
 * with free and stores one allocated with malloc. */
typedef struct CsvLine {
    int count;
    char **items;
} CsvLine;

/* A new line of n null items (n 0 or more). Release it with csvDestroy.
 * Null after code 1 (negative n) or code 2 (no memory; nothing stays
 * allocated). */
TARVEX_API CsvLine *csvCreate(int n);

/* Frees every non-null item, the item array and the line; null is ignored. */
TARVEX_API void csvDestroy(CsvLine *line);

/* Splits `length` positions of text (characters plus the terminator position)
 * into a new line holding a copy of every field; an empty field is an empty
 * text. A length of 0 or less gives a line of no fields. The text is not
 * changed. The caller owns the line (csvDestroy). Null after code 2 (no
 * memory) or code 1 (null text with a positive length). */
TARVEX_API CsvLine *csvParseLine(const char *text, int length);

/* Splits the text in place without allocating: writes a terminator over each
 * field end and points the items of `line` (a line of n slots made by
 * csvCreate) at the fields inside `text`. Returns the number of fields (0
 * for a length of 0 or less: no fields), or 0 when refused without a report
 * (last error code 1): a null line, a null text with a positive length, or
 * a line with fewer slots than the text has fields (then neither the text
 * nor the line is changed). The items are then borrowed from `text`: it
 * must outlive their use, and the caller sets them back to null before it
 * destroys the line. Slots beyond the number returned keep their values. */
TARVEX_API int csvParseLineNoMem(CsvLine *line, char *text, int length);

/* Writes the fields joined by commas into `buffer` (a null item writes
 * nothing); no terminator is written. Returns the number of characters
 * written plus one, when that is smaller than `size`; otherwise, or when size
 * is 0 or less or an argument is null, returns 0, refused without a report
 * (last error code 1), and the buffer may hold a partial line. */
TARVEX_API int csvWriteLine(const CsvLine *line, char *buffer, int size);

TARVEX_END_DECLS

#endif
