#include "app/ui/page_header.h"
