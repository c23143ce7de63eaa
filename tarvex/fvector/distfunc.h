/* tarvex: the distance of two feature vectors.
 *
 * DistanceFn is the one shape of every distance the library uses: (vector a,
 * vector b, number of components, user value) -> distance. The user value is
 * stored beside the function by whoever holds it and passed through unchanged.
 * A negative result signals a failure (the library's own functions return
 * -1.0).
 *
 * The type is part of the public interface (the distortion, clustering and
 * quantizer headers use it); the functions below the C part are internal to
 * the library and not exported.
 */
#ifndef TARVEX_FVECTOR_DISTFUNC_H
#define TARVEX_FVECTOR_DISTFUNC_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

typedef double (*DistanceFn)(const double *a, const double *b, int dim, void *user);

TARVEX_END_DECLS

#ifdef __cplusplus

// Internal (hidden, not exported).

// The Euclidean distance: the square root of the sum, in component order
// starting from 0.0, of the squared differences. The user value is ignored.
// a or b null, or dim <= 0: code 1, -1.0. Stateless; safe from any thread.
double distEuclidean(const double *a, const double *b, int dim, void *user);

namespace tarvex {

// The sum that distEuclidean takes the root of, without any checks. Same
// operations in the same order, so sqrt(euclideanSquared(a, b, dim)) equals
// distEuclidean(a, b, dim, user) bit for bit.
inline double euclideanSquared(const double *a, const double *b, int dim) {
    double sum = 0.0;
    for (int i = 0; i < dim; ++i) {
        const double diff = a[i] - b[i];
        sum += diff * diff;
    }
    return sum;
}

}  // namespace tarvex

#endif

#endif
