// The actions and menu items of the main window are the window layer's.
#pragma once

#include "platform/ui/Actions.h"
