#pragma once

#include <QString>

#include "app/l10n/loc_text.h"

#include <functional>

// The calling page's toast, handed to the purchase and renewal flows: one text, shown as an
// error when `error`, as a success when `success` (error wins), else as information.
using ToastFn = std::function<void(const LocText& text, bool error, bool success)>;
