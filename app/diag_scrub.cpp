#include "app/diag_scrub.h"
