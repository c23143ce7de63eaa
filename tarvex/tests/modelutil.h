// Helpers shared by the tests of distances, indexes, distortion, GLA and the
// vector quantizer: owned sets and random data.
#ifndef TARVEX_TESTS_MODELUTIL_H
#define TARVEX_TESTS_MODELUTIL_H

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "fvector/fvector.h"

namespace tvxtest {

using Rows = std::vector<std::vector<double>>;

struct SetDeleter {
    void operator()(FVectorSetRec *set) const { fvsDestroy(set); }
};
using SetPtr = std::unique_ptr<FVectorSetRec, SetDeleter>;

inline SetPtr makeSet(const Rows &rows, int dim = 0) {
    if (dim == 0) dim = rows.empty() ? 1 : static_cast<int>(rows.front().size());
    SetPtr set(fvsCreate(0, dim));
    for (const auto &r : rows) fvsAddVectorCopy(set.get(), r.data());
    return set;
}

inline Rows rowsOf(FVectorSet set) {
    Rows rows;
    const int dim = fvsGetVectorSize(set);
    for (int p = 1; p <= fvsGetSize(set); ++p) {
        const double *v = fvsGetVector(set, p);
        rows.emplace_back(v, v + dim);
    }
    return rows;
}

// n vectors of `dim` components uniform in [-1, 1).
inline Rows uniformRows(std::mt19937 &rng, int n, int dim) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Rows rows(n, std::vector<double>(dim));
    for (auto &r : rows)
        for (double &x : r) x = u(rng);
    return rows;
}

// n vectors on a coarse integer grid (values -2..2): many equal distances and
// duplicate vectors.
inline Rows gridRows(std::mt19937 &rng, int n, int dim) {
    std::uniform_int_distribution<int> u(-2, 2);
    Rows rows(n, std::vector<double>(dim));
    for (auto &r : rows)
        for (double &x : r) x = u(rng);
    return rows;
}

// Clustered data like speech features: `centres` Gaussian clusters.
inline Rows clusteredRows(std::mt19937 &rng, int n, int dim, int centres) {
    std::normal_distribution<double> wide(0.0, 4.0), narrow(0.0, 1.0);
    Rows c(centres, std::vector<double>(dim));
    for (auto &r : c)
        for (double &x : r) x = wide(rng);
    std::uniform_int_distribution<int> pick(0, centres - 1);
    Rows rows(n, std::vector<double>(dim));
    for (auto &r : rows) {
        const auto &centre = c[pick(rng)];
        for (int m = 0; m < dim; ++m) r[m] = centre[m] + narrow(rng);
    }
    return rows;
}

// The Euclidean distance written out plainly, for comparison.
inline double plainDistance(const double *a, const double *b, int dim) {
    double s = 0.0;
    for (int i = 0; i < dim; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

}  // namespace tvxtest

#endif
