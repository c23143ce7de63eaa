/* tarvex: the distance of two feature vectors.
 *
 * DistanceFn is the one shape of every distance the library uses: (vector a,
 * vector b, number of components, user value) -> distance. The user value is
 * stored beside the function by whoever holds it and passed through unchanged.
 * A negative result signals a failure (the library's own functions return
 * -1.0).
 *
 * The type is part of the public interface (the distortion, clustering and
 * quantizer headers use it); the library's own distance functions are
 * internal (distfunc_internal.h) and not exported.
 */
#ifndef TARVEX_FVECTOR_DISTFUNC_H
#define TARVEX_FVECTOR_DISTFUNC_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

typedef double (*DistanceFn)(const double *a, const double *b, int dim, void *user);

TARVEX_END_DECLS

#endif
