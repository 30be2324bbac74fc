#include "app/subscription.h"
