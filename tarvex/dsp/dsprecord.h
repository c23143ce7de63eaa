// Internal: the records behind preprocessing chains and silence detectors.
//
// Both start with a kind tag so that one release operation (ppDestroy,
// srDestroy) can free either of them completely.
#ifndef TARVEX_DSP_DSPRECORD_H
#define TARVEX_DSP_DSPRECORD_H

#include <cstdint>
#include <vector>

#include "dsp/preprocess.h"

namespace tarvex {

enum class DspKind : std::uint32_t {
    kChain = 0x50504348u,     // "PPCH"
    kDetector = 0x53524454u,  // "SRDT"
};

struct DspRecordHead {
    DspKind kind;
};

struct PreprocessEntry {
    PreprocessFn fn;
    void *userData;
};

// Releases a chain or a detector, chosen by its tag. Null is ignored; a
// record with an unknown tag is reported (code 1) and left alone.
void releaseDspRecord(DspRecordHead *record);

// Releases a silence detector (defined with the detector).
void releaseSilenceDetector(DspRecordHead *record);

// The number of entries of a chain that hold a function; 0 for null.
int ppFunctionCount(PreprocessChain chain);

}  // namespace tarvex

// The head is the record's only base, so a handle of either kind points at
// its tag.
struct PreprocessChainRec : tarvex::DspRecordHead {
    PreprocessChainRec() : DspRecordHead{tarvex::DspKind::kChain} {}
    std::vector<tarvex::PreprocessEntry> entries;
};

#endif
