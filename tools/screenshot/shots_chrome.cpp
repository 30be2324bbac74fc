#include "tools/screenshot/shots.h"
