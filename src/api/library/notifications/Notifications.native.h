// The native classes of Notifications.decl.
#pragma once

#include "remote_notifier_natives.h"
