// GLA clustering: nearest-codeword assignment and centroid update, repeated
// until the distortion settles.
#include "srmodel/gla.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "errors/report.h"
#include "fvector/distfunc_internal.h"
#include "fvector/fvset.h"

namespace {

using tarvex::kErrParam;

// Labels every training vector with the number (1-based) of its nearest
// codeword; on equal distances the lowest number wins.
void assign(FVectorSet codebook, FVectorSet vectors, DistanceFn distance, int *labels) {
    // The codebook gives the number of codewords, and the training set gives both the number of
    // vectors and the dimension; glaRun has already checked that the two dimensions agree.
    const int K = fvsGetSize(codebook);
    const int n = fvsGetSize(vectors);
    const int dim = fvsGetVectorSize(vectors);
    // An empty set leaves the labels untouched. The void return hides this from glaRun, which goes
    // on to updateCentroids, where the same sizes are refused and become a failure.
    if (K <= 0 || n <= 0 || dim <= 0) {
        TVX_REPORT(kErrParam, nullptr);
        return;
    }
    double *const *codewords = fvsGetVectorBuff(codebook);
    double *const *xs = fvsGetVectorBuff(vectors);
    for (int i = 0; i < n; ++i) {
        // The search starts from codeword 1 and moves on only for a strictly smaller distance, so
        // the lower number wins a tie: distances 4, 2, 2 give label 2.
        int best = 1;
        double bestDistance = distance(xs[i], codewords[0], dim, nullptr);
        for (int k = 2; k <= K; ++k) {
            const double d = distance(xs[i], codewords[k - 1], dim, nullptr);
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        labels[i] = best;
    }
}

// Moves every codeword to the mean of its training vectors; a codeword that
// no vector chose becomes the zero vector. False after a report.
bool updateCentroids(FVectorSet codebook, FVectorSet vectors, const int *labels) {
    const int K = fvsGetSize(codebook);
    const int n = fvsGetSize(vectors);
    const int dim = fvsGetVectorSize(vectors);
    if (K <= 0 || n <= 0 || dim <= 0) return TVX_FAIL(kErrParam, nullptr, false);
    std::vector<int> counts;
    try {
        counts.assign(K, 0);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(tarvex::kErrMemory, nullptr, false);
    }
    // Counting finishes before any codeword is cleared, so a label outside 1..K, such as the 0
    // that glaRun fills in at first, fails with the codebook still unchanged.
    for (int i = 0; i < n; ++i) {
        if (labels[i] < 1 || labels[i] > K) return TVX_FAIL(tarvex::kErrVectorSetGet, nullptr, false);
        ++counts[labels[i] - 1];
    }
    for (int k = 1; k <= K; ++k) {
        double *c = fvsGetVector(codebook, k);
        if (c == nullptr) return TVX_FAIL(tarvex::kErrVectorSetGet, nullptr, false);
        for (int m = 0; m < dim; ++m) c[m] = 0.0;
    }
    for (int i = 0; i < n; ++i) {
        const double *x = fvsGetVector(vectors, i + 1);
        double *c = fvsGetVector(codebook, labels[i]);
        if (x == nullptr || c == nullptr) return TVX_FAIL(tarvex::kErrVectorSetGet, nullptr, false);
        // This vector was counted itself, so count is at least 1. Dividing each term before adding
        // keeps the running value near the size of the data: 2 and 4 with count 2 add up as 1 + 2
        // = 3.
        const int count = counts[labels[i] - 1];
        for (int m = 0; m < dim; ++m) c[m] += x[m] / count;
    }
    return true;
}

}  // namespace

int glaRun(FVectorSet codebook, FVectorSet vectors, const GlaParams *params, double *outDistortion) {
    if (codebook == nullptr || vectors == nullptr || outDistortion == nullptr)
        return TVX_FAIL(kErrParam, nullptr, 0);
    // Codewords are read and written with the training vectors' dimension.
    if (fvsGetVectorSize(codebook) != fvsGetVectorSize(vectors)) return TVX_FAIL(kErrParam, nullptr, 0);
    // A NaN or an infinity would spread into the codewords it touches.
    if (!tarvex::fvsAllFinite(codebook) || !tarvex::fvsAllFinite(vectors))
        return TVX_FAIL(kErrParam, "a value is not a finite number", 0);

    int maxIterations = 100;
    double threshold = 0.00001;
    unsigned flags = GLA_FLAG_NO_DISTORTION;
    DistanceFn distance = distEuclidean;
    DistortionFn distortion = errMSE;
    // A given record replaces all three settings as it stands: a zeroed one runs no iteration and
    // only evaluates the starting codebook.
    if (params != nullptr) {
        maxIterations = params->maxIterations;
        threshold = params->threshold;
        flags = params->flags;
        if ((flags & GLA_FLAG_DISTANCE) != 0 && params->distance != nullptr) distance = params->distance;
        if ((flags & GLA_FLAG_DISTORTION) != 0 && params->distortion != nullptr)
            distortion = params->distortion;
    }
    const bool evaluate = (flags & GLA_FLAG_NO_DISTORTION) == 0;

    std::vector<int> labels;
    try {
        labels.assign(fvsGetSize(vectors), 0);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(tarvex::kErrMemory, nullptr, 0);
    }

    double current = evaluate ? distortion(codebook, vectors, distance, nullptr) : DBL_MAX;
    double previous = 0.0;
    for (int i = 1; i <= maxIterations; ++i) {
        // Relative change of the last iteration: from 10.0 to 9.99995 the quotient is about
        // 1.000005, so 0.000005 is within 0.00001 and the loop ends. Without evaluation both
        // values are DBL_MAX, the change is 0, and a threshold of 0 or more stops the loop before
        // iteration 2.
        if (i > 1 && std::fabs(previous / current - 1.0) <= threshold) break;
        assign(codebook, vectors, distance, labels.data());
        if (!updateCentroids(codebook, vectors, labels.data())) return TVX_FAIL(tarvex::kErrCentroids, nullptr, 0);
        previous = current;
        if (evaluate) current = distortion(codebook, vectors, distance, nullptr);
    }
    *outDistortion = current;
    return 1;
}
