#include "app/plan_status.h"
