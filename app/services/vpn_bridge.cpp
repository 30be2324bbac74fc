#include "app/services/vpn_bridge.h"
