// Internal (hidden, not exported): the library's own side of distfunc.h.
#ifndef TARVEX_FVECTOR_DISTFUNC_INTERNAL_H
#define TARVEX_FVECTOR_DISTFUNC_INTERNAL_H

#include "fvector/distfunc.h"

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
