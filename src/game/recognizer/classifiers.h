#pragma once
// The digit classifiers of the recognizer worker, one source file each: rj
// (0), rb (8), rc (7), rd (6), re (5), rf (4), rg (3), rh (2), ri (1), ra
// (9). Each decides
// whether the prepared area reads as its digit. With skipFalsePositive
// false it first screens the trap counts, count signatures and windows; the
// shape decision always runs. A script error the worker would raise comes
// back in the result.
//
// Only re and rf change the features: they clean the working copy mV32 (at
// most once a call) and store a new empty mV69 before each second trap
// search; classifiers asked later for the same area see that state.
#include "game/recognizer/area_features.h"

namespace tq::recognizer {

ClassifierResult rj(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive);
ClassifierResult ra(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                    bool skipProbably4Check);
ClassifierResult rb(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive);
ClassifierResult rc(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive);
ClassifierResult rd(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive);
ClassifierResult re(AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                    const TrapRescan& rescan);
ClassifierResult rf(AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                    const TrapRescan& rescan, const DigitNineCheck& digitNine);
ClassifierResult rg(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive);
ClassifierResult rh(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive);
ClassifierResult ri(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                    bool skipTopCheck = false);

}  // namespace tq::recognizer
