// Internal: FFTW 2's planner keeps global state (its twiddle cache among
// others), so every module makes and releases its plans one at a time across
// the process, under this one mutex.
#ifndef TARVEX_DSP_FFTWLOCK_H
#define TARVEX_DSP_FFTWLOCK_H

#include <mutex>

namespace tarvex {
std::mutex &fftwPlannerMutex();
}

#endif
