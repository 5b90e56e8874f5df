#pragma once
// Page markup before layout: scripts dropped (there is no engine to run
// them), event handler attributes dropped, elements deeper than kMaxDepth
// cut, the title taken out.
#include <string>

#include "standin/webkit/web_view.h"

namespace tq::standin::webkit {

struct SafeMarkup {
  std::string html;
  std::string title;
};

SafeMarkup makeSafeMarkup(const std::string& html);

}  // namespace tq::standin::webkit
