// Internal (hidden, not exported): the records behind the quantizer and model
// handles, and the initial codebook of a training run.
#ifndef TARVEX_SRMODEL_VQ_INTERNAL_H
#define TARVEX_SRMODEL_VQ_INTERNAL_H

#include "fvector/distfunc_internal.h"
#include "fvector/msindex_internal.h"
#include "srmodel/vq.h"

// The quantizer: the configuration fields, with glaParams and indexOps owned.
struct VectorQuantizerRec : VqConfig {};

struct VqModelRec {
    FVectorSet codebook;  // K codewords, owned by the model
    MetricIndex index;    // over the codebook, or null
};

// Appends K codewords drawn from the training vectors (n of them) to the empty
// codebook: with n > K copies of K distinct vectors, numbers rand() % n + 1
// drawn again while already chosen, in the order chosen; with n <= K all n
// vectors in order, then K - n copies of vectors rand() % n + 1. Where n is
// above RAND_MAX + 1 (32768 on Windows), a draw joins two rand() values so that
// every vector can be drawn. Returns 1, or 0 after a report (no memory: code 2).
int vqRandomCodebook(FVectorSet codebook, FVectorSet vectors, int K);

// The training procedure of kind 1 (repeated GLA runs from random starts).
FVectorSet vqTrainGla(VectorQuantizer quantizer, FVectorSet vectors, int K);

#endif
