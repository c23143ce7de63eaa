/*
 * Runs an ordered list of caller-supplied steps over an array of doubles, each running step
 * handing its output to the next. ppAddFunction fixes the order and ppProcess walks it. Release
 * goes by the kind tag at the head of the record, so ppDestroy also takes a silence detector.
 */
#include "dsp/preprocess.h"

#include <new>

#include "dsp/dsprecord.h"
#include "errors/report.h"

namespace tarvex {

void releaseDspRecord(DspRecordHead *record) {
    if (record == nullptr) return;
    switch (record->kind) {
    case DspKind::kChain:
        delete static_cast<PreprocessChainRec *>(record);
        return;
    case DspKind::kDetector:
        // The detector's struct is defined only in sremoval.cpp, so its delete has to happen
        // there.
        releaseSilenceDetector(record);
        return;
    }
    TVX_REPORT(kErrParam, nullptr);
}

int ppFunctionCount(PreprocessChain chain) {
    if (chain == nullptr) return 0;
    int count = 0;
    // Null steps are not counted: after adding f, null and g this gives 2, while ppAddFunction
    // last returned 3.
    for (const PreprocessEntry &entry : chain->entries) count += entry.fn != nullptr;
    return count;
}

}  // namespace tarvex

using namespace tarvex;

extern "C" {

PreprocessChain ppCreate(void) {
    PreprocessChain chain = new (std::nothrow) PreprocessChainRec;
    if (chain == nullptr) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    return chain;
}

int ppAddFunction(PreprocessChain chain, PreprocessFn fn, void *userData) {
    if (chain == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    try {
        chain->entries.push_back({fn, userData});
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    return static_cast<int>(chain->entries.size());
}

int ppProcess(PreprocessChain chain, double *input, double *output, int n) {
    if (chain == nullptr) return tarvex::refuse(kErrParam, "no chain"), 0;
    int result = 0;
    double *from = input;
    for (const PreprocessEntry &entry : chain->entries) {
        if (entry.fn == nullptr) continue;
        result = entry.fn(from, output, n, entry.userData);
        // Moves only after a step has run, so a leading null entry still leaves `input` for the
        // first real step.
        from = output;
    }
    return result;
}

void ppDestroy(PreprocessChain chain) {
    // The handle may also be a silence detector: go by the tag.
    releaseDspRecord(reinterpret_cast<DspRecordHead *>(chain));
}

}  // extern "C"
