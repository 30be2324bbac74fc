#include "app/ui/app_perf.h"
