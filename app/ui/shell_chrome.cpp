#include "app/ui/shell_chrome.h"
