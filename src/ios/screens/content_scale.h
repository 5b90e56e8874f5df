// The platform's content scale (pixels per point of the stage and its
// native controls) for the folders that sit under the application's: the
// application installs its answer at launch; until then, and in a run
// without an application bundle, it is the main screen's scale.
#pragma once

namespace tq::ios {

double platformContentScale();
// `source` answers the scale from then on (null: the main screen's again).
// Any thread may read it.
void setPlatformContentScaleSource(double (*source)());

}  // namespace tq::ios
