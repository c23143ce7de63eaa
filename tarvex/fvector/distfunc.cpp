// The library's default distance.
#include "fvector/distfunc_internal.h"

#include <cmath>

#include "errors/report.h"

double distEuclidean(const double *a, const double *b, int dim, void * /*user*/) {
    if (a == nullptr || b == nullptr || dim <= 0) return TVX_FAIL(tarvex::kErrParam, nullptr, -1.0);
    return std::sqrt(tarvex::euclideanSquared(a, b, dim));
}
