#include "app/custom_rules.h"
